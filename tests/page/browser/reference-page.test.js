"use strict";
// The reference page in Chromium against Corvane Reference's real processor and editor
// session, fed in real time by the harness's host thread: references loaded through the
// file dialog (encoded files made here), A/B and level match as the engine applies them,
// trim, mode and transport reaching the engine or the host, settings surviving a saved
// state, failures and malformed events.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { openSession } = require("./session");

const STAGE = { width: 1448, height: 968 };

// A reference of noise at about -14 dBFS RMS, louder than the host's -30 dB tone.
const REFERENCE = { channels: 2, seconds: 8, sampleRate: 48000, signal: "noise", amplitude: 0.35, seed: 7 };

async function withReference(body, options = {}) {
  const session = await openSession({
    page: "reference",
    viewport: STAGE,
    fixtures: { "ref.wav": REFERENCE },
    ...options,
  });
  try {
    await body(session);
    assert.deepEqual(session.pageErrors.map(String), [], "the page threw or logged an error");
  } finally {
    await session.close();
  }
}

const text = (session, selector) => session.page.textContent(selector);

async function engine(session) {
  return JSON.parse(await session.send("engine"));
}

async function waitFor(what, probe, timeout = 15000) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await probe();
    if (last.ok) return last.value;
    if (Date.now() > deadline) throw new Error(`never saw ${what} (last: ${JSON.stringify(last.value)})`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const waitForEngine = (session, what, predicate) =>
  waitFor(`the engine with ${what}`, async () => {
    const value = await engine(session);
    return { ok: predicate(value), value };
  });

const waitForText = (session, selector, predicate, what) =>
  waitFor(`${selector} showing ${what}`, async () => {
    const value = await text(session, selector);
    return { ok: predicate(value), value };
  });

// An encoded copy of a fixture, made by ffmpeg next to it.
function encode(session, fixture, name, codecArguments) {
  const target = path.join(session.dir, name);
  execFileSync("ffmpeg", ["-v", "error", "-y", "-i", session.files[fixture], ...codecArguments, target]);
  return target;
}

// The page's "Load audio file" entry, answered in the dialog with a file (or cancelled).
async function loadThroughDialog(session, file) {
  const dialogs = () => session.calls.filter((call) => call.name === "dialog").length;
  const before = dialogs();
  if (!(await session.page.isVisible("#refLoad"))) await session.page.click("#refMid");
  await session.page.click("#refLoad");
  await waitFor("the file dialog", async () => ({ ok: dialogs() > before, value: dialogs() }));
  await session.send(file ? `choose ${file}` : "choose");
}

// The page's number in a text such as "−14.2 LUFS" or "ON · REFERENCE −3.1 dB", or null.
const numberIn = (value) => {
  const match = /[−-]?\d+(\.\d+)?/.exec(value);
  return match ? Number(match[0].replace("−", "-")) : null;
};

test("references load through the dialog in every format, become B and show their loudness", async () => {
  await withReference(async (session) => {
    const mp3 = encode(session, "ref.wav", "ref.mp3", ["-c:a", "libmp3lame", "-b:a", "256k"]);
    const flac = encode(session, "ref.wav", "ref flac.flac", ["-c:a", "flac"]);
    assert.equal(await text(session, "#refTitle"), "Load a reference");
    assert.equal(await text(session, "#refLbl"), "No reference loaded");

    const cases = [
      { file: mp3, title: "ref", count: "1 loaded" },
      { file: flac, title: "ref flac", count: "2 loaded" },
      { file: session.files["ref.wav"], title: "ref", count: "3 loaded" },
    ];
    for (const { file, title, count } of cases) {
      await loadThroughDialog(session, file);
      await waitForText(session, "#toast", (value) => value.startsWith(`Reference loaded: ${title} · `), "the load toast");
      const toast = await text(session, "#toast");
      assert.match(toast, /^Reference loaded: .+ · [−-]\d+\.\d LUFS$/, toast);
      assert.equal(await text(session, "#refTitle"), title);
      assert.equal(await text(session, "#refLbl"), "Reference Track 0:08");
      assert.equal(await text(session, "#refCount"), count);
      const state = await engine(session);
      assert.equal(state.hasB, true);
      assert.equal(state.refPath, file);
      // Button B shows the file's integrated loudness, as the toast does.
      assert.equal(numberIn(await text(session, "#metaB")), numberIn(toast));
    }

    // Previous wraps from the first entry to the last; the engine follows the picker.
    await session.page.click("#refPrev");
    await waitForEngine(session, "the FLAC selected", (state) => state.refPath === flac);
    assert.equal(await text(session, "#refTitle"), "ref flac");
  });
});

test("a failed load says so, a cancelled one says nothing, and B stays as it was", async () => {
  await withReference(async (session) => {
    const corrupt = path.join(session.dir, "broken.flac");
    fs.writeFileSync(corrupt, Buffer.concat([Buffer.from("fLaC"), Buffer.alloc(2000, 0x5a)]));
    await loadThroughDialog(session, session.files["ref.wav"]);
    await waitForText(session, "#refCount", (value) => value === "1 loaded", "one reference");

    await loadThroughDialog(session, corrupt);
    await waitForText(session, "#toast", (value) => value === "Could not decode that file", "the failure toast");
    assert.equal(await text(session, "#refCount"), "1 loaded");
    assert.equal((await engine(session)).refPath, session.files["ref.wav"]);

    await session.page.evaluate(() => { document.querySelector("#toast").textContent = ""; });
    await loadThroughDialog(session, null);
    await session.page.waitForTimeout(500);
    assert.equal(await text(session, "#toast"), "", "a cancelled dialog shows nothing");
    assert.equal(await text(session, "#refTitle"), "ref");
    // A new load may start once the cancelled one has ended.
    await loadThroughDialog(session, session.files["ref.wav"]);
    await waitForText(session, "#refCount", (value) => value === "2 loaded", "a second entry");
  });
});

test("A/B reaches the output, and level match shows the gains the engine applies", async () => {
  await withReference(async (session) => {
    await session.send("signal tone -30");
    await session.send("play");

    await session.page.click("#srcB");
    await waitForText(session, "#toast", (value) => value === "Load a reference first", "the no-reference toast");
    assert.equal((await engine(session)).source, "A");

    await loadThroughDialog(session, session.files["ref.wav"]);
    await waitForEngine(session, "the reference", (state) => state.hasB);
    // B sits on the timeline from 0 s: the host goes back there to hear it.
    await session.send("seek 0");
    const tonePeak = (state) => Math.abs(state.outputPeakDb - -30) < 0.5;
    await waitForEngine(session, "the tone heard", tonePeak);

    await session.page.click("#srcB");
    // The noise peaks far above the tone once the 8 ms fade is over.
    await waitForEngine(session, "the reference heard", (state) => state.source === "B" && state.outputPeakDb > -12);
    assert.equal(await session.page.getAttribute("#surface", "data-source"), "B");
    await session.page.keyboard.press("a");
    await waitForEngine(session, "the tone heard again", (state) => state.source === "A" && tonePeak(state));

    // Level match: the louder reference is turned down to the mix, as the page says.
    await session.page.click("#lmSwitch");
    const matched = await waitForEngine(session, "level match applied", (state) => state.levelMatch && state.gains.matched);
    assert.ok(matched.gains.matchB < -5, `the reference turned down: ${JSON.stringify(matched.gains)}`);
    const delta = await waitForText(session, "#lmDelta", (value) => value.startsWith("ON · REFERENCE "), "the reference turned down");
    const current = await engine(session);
    assert.ok(Math.abs(numberIn(delta) - current.gains.matchB) <= 0.11, `page ${delta}, engine ${current.gains.matchB}`);
    assert.match(delta, /^ON · REFERENCE −\d+\.\d dB$/);
    // Matched is the quieter of the two loudness figures.
    const mix = numberIn(await text(session, "#lmMix"));
    const reference = numberIn(await text(session, "#lmRef"));
    assert.equal(numberIn(await text(session, "#lmMatched")), Math.min(mix, reference));

    await session.page.keyboard.press("l");
    await waitForEngine(session, "level match off", (state) => !state.levelMatch && state.gains.matchB === 0);
    assert.equal(await text(session, "#lmDelta"), "OFF");
  });
});

test("B's timeline offset is set by nudges and by typing; seeking is the host's; level match waits for A", async () => {
  await withReference(async (session) => {
    const page = session.page;
    await session.send("signal tone -30");
    await loadThroughDialog(session, session.files["ref.wav"]);
    await waitForEngine(session, "the reference", (state) => state.hasB);

    // Before the host has played, level match brings B down and says it waits for A.
    await page.click("#lmSwitch");
    const waiting = await waitForEngine(session, "a match before A is measured", (state) => state.gains.matched);
    assert.ok(waiting.gains.waiting && waiting.gains.matchB < -5, JSON.stringify(waiting.gains));
    await waitForText(session, "#lmDelta", (value) => value === "ON · WAITING FOR YOUR MIX", "the wait for A");

    await page.click("#offsetUp");
    await page.click("#offsetUp", { modifiers: ["Shift"] });
    await waitForEngine(session, "an 11 ms offset", (state) => state.offsetMs === 11);
    await page.fill("#offsetMs", "−250.5");
    await page.press("#offsetMs", "Enter");
    await waitForEngine(session, "a -250.5 ms offset", (state) => state.offsetMs === -250.5);
    assert.equal(await page.inputValue("#offsetMs"), "−250.5");
    await page.fill("#offsetMs", "soon");
    await page.press("#offsetMs", "Enter");
    assert.equal(await page.inputValue("#offsetMs"), "−250.5", "a text that is no number puts the offset back");
    assert.equal((await engine(session)).offsetMs, -250.5);

    // The host plays: B's position is the timeline's less the offset, and the page's seek
    // bar asks for the host's transport instead of moving B.
    await session.send("seek 2");
    await session.send("play");
    await page.click("#seek");
    await waitForText(session, "#toast", (value) => value === "Use the DAW transport to seek", "the seek toast");
    assert.equal(session.calls.filter((call) => call.name === "cr_seek").length, 0);
    await waitForText(session, "#lmDelta", (value) => value.startsWith("ON · REFERENCE "), "the match once A is measured");
  });
});

test("trim and mode reach the engine; the play button follows what the host allows", async () => {
  await withReference(async (session) => {
    const page = session.page;
    await page.focus("#knobGain");
    for (let i = 0; i < 4; ++i) await page.keyboard.press("ArrowUp");
    await waitForEngine(session, "a 2 dB trim", (state) => state.trimDb === 2);
    assert.equal(await text(session, "#gainVal"), "2.0 dB");
    await page.dblclick("#knobGain");
    await waitForEngine(session, "the trim back at 0", (state) => state.trimDb === 0);

    for (const [mode, value] of [["mono", 1], ["dim", 2], ["stereo", 0]]) {
      await page.click(`#segMode [data-mode="${mode}"]`);
      await waitForEngine(session, `mode ${mode}`, (state) => state.mode === value);
      assert.equal(await page.getAttribute(`#segMode [data-mode="${mode}"]`, "aria-checked"), "true");
    }

    // A host that keeps its transport to itself: the page says so and asks nothing.
    await page.click("#playBtn");
    await waitForText(session, "#toast", (value) => value === "Use the DAW transport to play", "the transport toast");
    assert.equal(session.calls.filter((call) => call.name === "cr_transport").length, 0);

    await session.send("transport-control on");
    await page.waitForTimeout(300); // a state or two carries the host's permission
    await page.click("#playBtn");
    await session.waitForCall("cr_transport", (call) => call.params[0] === true);
    // The host plays: the time runs.
    const first = await text(session, "#timeNow");
    await waitForText(session, "#timeNow", (value) => value !== first, "the time moving");
  });
});

test("settings and the selected reference survive a saved state, and reopening keeps level match on", async () => {
  await withReference(async (session) => {
    const page = session.page;
    await session.send("signal tone -30");
    await session.send("play");
    await loadThroughDialog(session, session.files["ref.wav"]);
    await waitForEngine(session, "the reference", (state) => state.hasB);
    await page.click("#srcB");
    await page.click("#lmSwitch");
    await page.click('#segMode [data-mode="dim"]');
    await page.click('#segView [data-view="waveform"]');
    await page.keyboard.press("c");
    await waitForEngine(session, "every setting", (state) => state.source === "B" && state.levelMatch && state.mode === 2);
    await session.waitForCall("cr_setUi", (call) => call.params[0] === "compare" && call.params[1] === true);

    const saved = await session.send("state");
    await session.send(`restore ${saved}`);
    // The editor opens again on the restored project.
    await page.reload();
    await session.waitForCall("cr_getState");
    await waitForText(session, "#refTitle", (value) => value === "ref", "the restored reference");
    assert.equal(await text(session, "#refCount"), "1 loaded");
    await page.waitForTimeout(1000); // several states and page refreshes later
    const state = await engine(session);
    assert.equal(state.levelMatch, true, "opening the editor switched level match off");
    assert.equal(state.source, "B");
    assert.equal(state.mode, 2);
    assert.equal(state.refPath, session.files["ref.wav"]);
    assert.equal(await page.getAttribute("#surface", "data-source"), "B");
    assert.equal(await page.getAttribute("#surface", "data-view"), "waveform");
    assert.equal(await page.getAttribute("#segMode [data-mode=\"dim\"]", "aria-checked"), "true");
    assert.equal(await page.getAttribute("#lmSwitch", "aria-checked"), "true");
    assert.equal(await page.getAttribute("#compareBtn", "aria-pressed"), "true");
  });
});

// A project reopened where its reference is gone: the page names it and why, B is A (the
// host's mix comes out, not silence), and saving keeps the path. Its knobs follow trim
// changed outside the page.
test("a reference that cannot be restored is named with why, B plays A, and the knobs follow the plug-in", async () => {
  await withReference(async (session) => {
    const page = session.page;
    await session.send("signal tone -30");
    await session.send("play");
    const moving = path.join(session.dir, "on the other drive.wav");
    fs.copyFileSync(session.files["ref.wav"], moving);
    await loadThroughDialog(session, moving);
    await waitForEngine(session, "the reference", (state) => state.hasB);
    await page.click("#srcB");
    await waitForEngine(session, "B", (state) => state.source === "B");
    const saved = await session.send("state");

    fs.renameSync(moving, moving + ".away");
    await session.send(`restore ${saved}`);
    await page.reload();
    await session.waitForCall("cr_getState");
    await waitForText(session, "#refLbl", (value) => value === "Reference not found", "why");
    assert.equal(await text(session, "#refTitle"), "on the other drive.wav — locate…");
    const state = await waitForEngine(session, "the mix coming out", (s) => s.outputPeakDb > -40);
    assert.equal(state.source, "B");
    assert.equal(state.hasB, false);
    assert.match(await page.textContent("#sideB"), /Unavailable/);

    // Trim and smoothing automated by the host while the editor is open: the knobs follow.
    await session.send("param trim -4.5");
    await session.send("param smoothing 0.8");
    await waitForText(session, "#gainVal", (value) => value === "−4.5 dB", "the automated trim");
    assert.equal(await page.getAttribute("#knobSmooth", "aria-valuenow"), "80.0");

    // Saved again meanwhile, the project still names it: with the drive back, it returns.
    const again = await session.send("state");
    fs.renameSync(moving + ".away", moving);
    await session.send(`restore ${again}`);
    await page.reload();
    await waitForText(session, "#refTitle", (value) => value === "on the other drive", "the reference, found again");
    assert.equal(await text(session, "#refLbl"), "Reference Track 0:08");
  });
});

test("malformed states and frames leave the page working and never show NaN", async () => {
  await withReference(async (session) => {
    const page = session.page;
    await session.send("frames off");
    const payloads = {
      cr_state: [
        "null", "42", '"text"', "[]",
        '{"playing":"yes","position":"x","duration":null,"active":7,"levelMatch":"on","trimDb":"loud","mode":3,'
          + '"gains":"none","hasB":true,"refName":5,"refPath":[],"lufsB":"x","truePeakB":{},"bandsB":{"low":"x"},'
          + '"widthB":null,"waveformB":[1,"a",null],"ui":{"view":"sideways","compare":"maybe"},"ended":true}',
        '{"hasB":true,"refName":"odd.wav","duration":-5,"waveformB":"abc","gains":{"A":"x","B":null}}',
      ],
      cr_frames: [
        "null", '"frames"', '{"A":5,"B":"x"}',
        '{"A":{"fft":[1,"a",null],"binHz":0,"peakL":"x","peakR":null,"width":"w","bands":[],"silent":"no"},"B":{"fft":{}}}',
        '{"A":{"fft":[],"binHz":-1,"peakL":1e308,"peakR":-1e308,"bands":{"low":1e308,"mid":null,"high":"x"}}}',
      ],
    };
    for (const [name, list] of Object.entries(payloads)) {
      for (const payload of list) {
        await session.send(`emit ${name} ${payload}`);
        await page.waitForTimeout(60);
      }
    }
    await page.waitForTimeout(300);
    assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /NaN|undefined|Infinity/);

    // Still working: the real session takes over again and the controls answer.
    await session.send("frames on");
    await page.click('#segMode [data-mode="mono"]');
    await waitForEngine(session, "mono", (state) => state.mode === 1);
    await loadThroughDialog(session, session.files["ref.wav"]);
    await waitForText(session, "#refTitle", (value) => value === "ref", "the loaded reference");
    assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /NaN|undefined|Infinity/);
  });
});
