"use strict";
// The Inspect page's bridge in Chromium against the real session and page server. It
// goes through window.__JUCE__.backend, which every version of the page stands on, not
// through the page's own interface.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const { openSession } = require("./session");

// Runs in the page: sends every call before any answer can arrive and collects each
// completion by its own result id.
function invokeTogether(calls) {
  const backend = window.__JUCE__.backend;
  return new Promise((resolve, reject) => {
    const results = {};
    const timer = setTimeout(() => reject(new Error(`answered only: ${JSON.stringify(results)}`)), 10000);
    const token = backend.addEventListener("__juce__complete", (message) => {
      if (!message || !(message.promiseId in calls)) return;
      if (message.promiseId in results) reject(new Error(`${message.promiseId} completed twice`));
      results[message.promiseId] = message.result;
      if (Object.keys(results).length === Object.keys(calls).length) {
        clearTimeout(timer);
        backend.removeEventListener(token);
        resolve(results);
      }
    });
    for (const [resultId, [name, params]] of Object.entries(calls)) {
      backend.emitEvent("__juce__invoke", { name, params, resultId });
    }
  });
}

const trackNamed = (library, name) => library.tracks.find((track) => track.name === name);

test("the Inspect page's bridge to its session", async (t) => {
  const session = await openSession({
    viewport: { width: 1280, height: 800 },
    fixtures: {
      "tone.wav": { channels: 2, seconds: 1 },
      "hiss.wav": { channels: 1, seconds: 0.5, sampleRate: 48000, signal: "noise" },
      "chosen.wav": { channels: 2, seconds: 0.25, frequency: 1000 },
      "dropped.wav": { channels: 2, seconds: 0.25 },
    },
    events: ["harness_tick"],
  });
  t.after(() => session.close());

  await t.test("ins_getState answers the library object", async () => {
    const state = await session.invoke("ins_getState");
    // audio: the default ALSA device (the null one in tests) opened for playback.
    assert.deepEqual(state, { tracks: [], currentId: "", canReveal: true, audio: true });
  });

  await t.test("a file added on stdin reaches the page as ins_library, then probed", async () => {
    await session.send(`add ${session.files["tone.wav"]}`);
    const library = await session.waitForEvent("ins_library", (payload) => trackNamed(payload, "tone.wav")?.status === "ready");
    const track = trackNamed(library, "tone.wav");

    assert.equal(library.currentId, track.id);
    assert.deepEqual(
      { title: track.title, format: track.format, channels: track.channels, sampleRate: track.sampleRate, duration: track.duration },
      { title: "tone", format: "WAV", channels: 2, sampleRate: 44100, duration: 1 },
    );
    assert.ok((await session.events("ins_library")).some((payload) => trackNamed(payload, "tone.wav")?.status === "loading"));

    // The page reads a track's first bytes (its cover art) from the same server.
    const head = await session.page.evaluate(async (id) => {
      const [found, missing] = await Promise.all([fetch(`/__head/${id}`), fetch("/__head/t999")]);
      return { bytes: [...new Uint8Array(await found.arrayBuffer())], missing: missing.status };
    }, track.id);
    assert.deepEqual(Buffer.from(head.bytes), fs.readFileSync(session.files["tone.wav"]));
    assert.equal(head.missing, 404);
  });

  await t.test("concurrent calls resolve to their own results", async () => {
    await session.send(`dialog ${session.files["hiss.wav"]}`);
    await session.send(`dialog ${session.files["chosen.wav"]}`);
    const results = await session.page.evaluate(invokeTogether, {
      five: ["harness_burst", [5]],
      two: ["harness_burst", [2]],
      open: ["ins_open", []],
      state: ["ins_getState", []],
    });

    assert.equal(results.five, 5);
    assert.equal(results.two, 2);
    assert.equal(results.open, 2, "the dialog chose both queued files");
    assert.ok(Array.isArray(results.state.tracks), "ins_getState answered the library");
    const library = await session.waitForEvent("ins_library", (payload) => trackNamed(payload, "hiss.wav")?.channels === 1);
    assert.deepEqual(library.tracks.map((track) => track.name), ["tone.wav", "hiss.wav", "chosen.wav"]);

    assert.equal(await session.invoke("ins_open"), 0, "a dialog with nothing queued is cancelled");
    // Each burst's events went out in order, before its completion.
    const ticks = (await session.events("harness_tick")).map((payload) => payload.i).join(" ");
    assert.ok(["0 1 2 3 4 0 1", "0 1 0 1 2 3 4"].includes(ticks), `ticks arrived as ${ticks}`);
  });

  await t.test("a burst far larger than one read arrives whole, followed by its answer", async () => {
    const before = (await session.events("harness_tick")).length;
    assert.equal(await session.invoke("harness_burst", [20000]), 20000);
    const ticks = (await session.events("harness_tick")).slice(before).map((payload) => payload.i);
    assert.equal(ticks.length, 20000);
    assert.ok(ticks.every((i, index) => i === index), "in order");
  });

  await t.test("the harness logs each call with its parameters", async () => {
    const text = "Café ✓ 𝄞 \"quoted\"";
    await session.invoke("ins_select", [text, 2.5, null, { nested: [true] }]);
    const call = await session.waitForCall("ins_select", (logged) => logged.params[0] === text);
    assert.deepEqual(call, { name: "ins_select", params: [text, 2.5, null, { nested: [true] }] });

    for (const count of [5, 2]) await session.waitForCall("harness_burst", (logged) => logged.params[0] === count);
    assert.equal(session.calls.filter((logged) => logged.name === "ins_open").length, 2);
  });

  await t.test("drag, drop and bad commands from stdin", async () => {
    await session.send("drag-enter");
    await session.send("drag-exit");
    await session.send(`drop ${session.files["dropped.wav"]}`);
    await session.waitForEvent("ins_library", (payload) => trackNamed(payload, "dropped.wav") !== undefined);
    assert.deepEqual(await session.events("ins_drag"), [true, false, false]);

    await assert.rejects(session.send("add dropped.wav"), /absolute path/);
    await assert.rejects(session.send("fly"), /unknown command/);
  });
});
