"use strict";
// The Inspect page in Chromium against its real native side: queueing, the Checked
// playback level, keyboard, drops, escaping, scaling, the frame loop, covers and the
// places where text is cut or covered.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const zlib = require("node:zlib");
const { withSession } = require("./session");
const InsReport = require(path.join(__dirname, "..", "..", "..", "inspect", "ui", "report.js"));

const stateOf = (session) => session.page.getAttribute("#app", "data-state");
const gainCalls = (session) => session.calls.filter((call) => call.name === "ins_gain").map((call) => call.params[0]);
const near = (a, b) => Math.abs(a - b) < 1e-9;

async function addThroughDialog(session, names) {
  for (const name of names) await session.send(`dialog ${session.files[name]}`);
  await session.page.click("#orb"); // the empty score disc opens files
  await session.waitForCall("ins_open");
}

async function waitForReport(session, id) {
  return (await session.waitForEvent("ins_report", (message) => message.id === id, 30000)).report;
}

test("three added files: the first is selected and analysed first, then the others in list order", async () => {
  await withSession({
    fixtures: {
      "one.wav": { seconds: 2, amplitude: 0.5 },
      "two.wav": { seconds: 2, signal: "noise", amplitude: 0.2 },
      "three.wav": { seconds: 2, channels: 1, frequency: 1000 },
    },
  }, async (session) => {
    await addThroughDialog(session, ["one.wav", "two.wav", "three.wav"]);
    await session.waitForEvent("ins_library", (library) => library.tracks.length === 3 && library.currentId === "t1");

    for (const id of ["t1", "t2", "t3"]) await waitForReport(session, id);
    const analysed = session.calls.filter((call) => call.name === "ins_analyze").map((call) => call.params[0]);
    assert.deepEqual(analysed, ["t1", "t2", "t3"]);

    await session.page.click("#pickerBtn");
    await session.page.waitForFunction(() =>
      [...document.querySelectorAll("#trackRows .row-score")].every((cell) => /^\d+$/.test(cell.textContent)));
    const rows = await session.page.$$eval("#trackRows .list-row", (nodes) => nodes.map((row) => ({
      title: row.querySelector(".track-title").textContent,
      current: row.classList.contains("current"),
    })));
    assert.deepEqual(rows, [{ title: "one", current: true }, { title: "two", current: false }, { title: "three", current: false }]);
    assert.equal(await session.page.textContent("#trackCount"), "3 files");
    assert.equal(await stateOf(session), "done");
  });
});

test("Checked plays at 0 dB until analysed, then at the interpretation's gain, following the target", async () => {
  await withSession({ fixtures: { "tone.wav": { seconds: 3, amplitude: 0.5 } } }, async (session) => {
    await session.page.keyboard.press("b");
    assert.equal(await session.page.textContent("#toast"),
                 "Analyze the track first, Checked plays it at the platform level.");
    await session.waitForCall("ins_gain", () => gainCalls(session).length > 0);
    assert.ok(gainCalls(session).every((gain) => gain === 0), `gains before analysis: ${gainCalls(session)}`);

    await session.send(`add ${session.files["tone.wav"]}`);
    const report = await waitForReport(session, "t1");
    const streaming = InsReport.playbackGainDb(report, -14);
    assert.ok(Math.abs(streaming) > 1, `a tone at half scale needs a real gain, got ${streaming}`);
    await session.waitForCall("ins_gain", (call) => near(call.params[0], streaming));

    await session.page.click(".mode[data-mode='checked']");
    const sign = streaming >= 0 ? "+" : "\u2212";
    assert.equal(await session.page.textContent("#toast"),
                 `Checked: played the way streaming services would play it (${sign}${Math.abs(streaming).toFixed(1)} dB)`);

    await session.page.click("#settingsBtn");
    await session.page.click(".target[data-target='broadcast']");
    const broadcast = InsReport.playbackGainDb(report, -23);
    assert.notEqual(broadcast, streaming);
    await session.waitForCall("ins_gain", (call) => near(call.params[0], broadcast));
    // The application keeps the setting (its web view keeps nothing), and a page loaded
    // again starts from it.
    await session.waitForCall("ins_setSetting", (call) => call.params[0] === "corvane-inspect.target"
                                                         && call.params[1] === '"broadcast"');
    assert.equal(await session.page.evaluate(() => localStorage.getItem("corvane-inspect.target")), null);
    await session.page.reload({ waitUntil: "load" });
    await session.page.waitForSelector(".target.selected[data-target='broadcast']", { state: "attached" });

    await session.page.keyboard.press("Escape");
    const before = gainCalls(session).length;
    await session.page.keyboard.press("a");
    await session.waitForCall("ins_gain", () => gainCalls(session).length > before);
    assert.equal(gainCalls(session).at(-1), 0);
  });
});

test("R does nothing while the track is analysed and analyses it again afterwards", async () => {
  await withSession({ fixtures: { "long.wav": { seconds: 20, signal: "noise", amplitude: 0.3 } } }, async (session) => {
    // Press R the moment the page shows the analysis running.
    await session.page.evaluate(() => {
      window.__pressedDuringAnalysis = false;
      const app = document.getElementById("app");
      new MutationObserver((_, observer) => {
        if (app.getAttribute("data-state") !== "analyzing" || !window.__insEngine.current
            || window.__insEngine.current.status !== "analyzing") return;
        observer.disconnect();
        document.dispatchEvent(new KeyboardEvent("keydown", { key: "r", bubbles: true }));
        window.__pressedDuringAnalysis = true;
      }).observe(app, { attributes: true, attributeFilter: ["data-state"] });
    });

    await session.send(`add ${session.files["long.wav"]}`);
    await waitForReport(session, "t1");
    await session.page.waitForFunction(() => document.getElementById("app").getAttribute("data-state") === "done");
    assert.equal(await session.page.evaluate(() => window.__pressedDuringAnalysis), true);
    const analyses = () => session.calls.filter((call) => call.name === "ins_analyze").length;
    assert.equal(analyses(), 1);

    await session.page.keyboard.press("r");
    await session.waitForCall("ins_analyze", () => analyses() === 2);
  });
});

test("dragging files over the window shows the drop zone and leaving hides it", async () => {
  await withSession({}, async (session) => {
    assert.equal(await session.page.isVisible("#dropzone"), false);
    await session.send("drag-enter");
    await session.page.waitForSelector("#dropzone", { state: "visible" });
    assert.equal(await session.page.textContent("#dropzone b"), "Drop to inspect");
    await session.send("drag-exit");
    await session.page.waitForSelector("#dropzone", { state: "hidden" });
  });
});

test("a title with markup characters is shown literally", async () => {
  const name = '<b>&".wav';
  await withSession({ fixtures: { [name]: { seconds: 1 } } }, async (session) => {
    await session.send(`add ${session.files[name]}`);
    await session.page.waitForFunction(() => document.getElementById("pickerTitle").textContent !== "No track loaded");
    assert.equal(await session.page.textContent("#pickerTitle"), '<b>&"');
    assert.equal(await session.page.textContent("#fileName"), name);
    await session.page.click("#pickerBtn");
    assert.equal(await session.page.textContent("#trackRows .track-title"), '<b>&"');
    assert.equal(await session.page.$$eval("#pickerTitle *, #fileName *, #trackRows .track-title *", (nodes) => nodes.length), 0);
  });
});

test("the stage scales with the window within its limits and scrolls below the minimum", async () => {
  await withSession({}, async (session) => {
    const cases = [
      { width: 1000, height: 700, scale: 2 / 3, scrolls: false },
      { width: 3000, height: 2000, scale: 1.25, scrolls: false },
      { width: 760, height: 520, scale: 0.5, scrolls: false },
      { width: 600, height: 400, scale: 0.5, scrolls: true },
    ];
    for (const expected of cases) {
      await session.page.setViewportSize({ width: expected.width, height: expected.height });
      await session.page.waitForFunction((scale) => {
        const box = document.getElementById("chassis").getBoundingClientRect();
        return Math.abs(box.width - 1448 * scale) < 0.5;
      }, expected.scale);
      const seen = await session.page.evaluate(() => {
        const box = document.getElementById("chassis").getBoundingClientRect();
        const root = document.documentElement;
        return { left: box.left + scrollX, top: box.top + scrollY, width: box.width,
                 scrolls: root.scrollWidth > root.clientWidth || root.scrollHeight > root.clientHeight,
                 minWidth: document.body.style.minWidth };
      });
      assert.equal(seen.scrolls, expected.scrolls, `${expected.width} x ${expected.height}`);
      assert.equal(seen.minWidth, `${Math.round(1448 * expected.scale + 32)}px`);
      assert.ok(seen.left >= 16 - 0.5 && seen.top >= 16 - 0.5, `margins at ${expected.width} x ${expected.height}`);
    }
  });
});

test("play, seek on the waveform and the arrow keys reach the transport", async () => {
  await withSession({ fixtures: { "tone.wav": { seconds: 30, amplitude: 0.3 } } }, async (session) => {
    await session.send(`add ${session.files["tone.wav"]}`);
    await waitForReport(session, "t1");
    await session.page.waitForFunction(() => !document.getElementById("playBtn").disabled);

    await session.page.click("#playBtn");
    await session.waitForCall("ins_play", (call) => call.params[0] === true);
    await session.waitForEvent("ins_transport", (transport) => transport.playing === true);
    // ALSA's null device plays the file out far faster than real time.
    await session.page.waitForFunction(() => document.getElementById("playBtn").title === "Play", null, { timeout: 60000 });

    const box = await session.page.locator("#waveform").boundingBox();
    await session.page.mouse.click(box.x + box.width / 4, box.y + box.height / 2);
    const seek = await session.waitForCall("ins_seek");
    assert.ok(Math.abs(seek.params[0] - 7.5) < 0.5, `seeked to ${seek.params[0]}`);

    // Arrows seek by 5 s from the body, not from a focused button.
    await session.page.evaluate(() => document.activeElement && document.activeElement.blur());
    const seeks = () => session.calls.filter((call) => call.name === "ins_seek").map((call) => call.params[0]);
    await session.page.keyboard.press("ArrowRight");
    await session.waitForCall("ins_seek", () => seeks().length === 2);
    const [previous, next] = seeks();
    assert.ok(Math.abs(next - previous - 5) < 1e-6, `ArrowRight went from ${previous} to ${next}`);
  });
});

test("malformed native events and a garbage report leave the page working", async () => {
  await withSession({ fixtures: { "tone.wav": { seconds: 2, amplitude: 0.4 } } }, async (session) => {
    await session.send(`add ${session.files["tone.wav"]}`);
    await waitForReport(session, "t1");
    await session.page.waitForFunction(() => document.getElementById("app").getAttribute("data-state") === "done");

    const garbage = {
      lufs: "loud", truePeakDb: null, plr: {}, shortTerm: "x", blockCrestDb: [null, "x", 1e308],
      waveform: { 0: 1 }, goniometer: [1, "a", null], spectrum: { valid: true, third: [1, null, "x"], tilt: NaN },
      stereo: 5, clipping: "many", channels: -3, silent: "no",
    };
    const track = { id: "t1", name: "tone.wav", title: "tone", format: "WAV", status: "analyzed", sampleRate: 44100,
                    channels: 2, duration: 2, progress: 1, stage: "", error: null, hasReport: true, generation: 1 };
    for (const [name, payload] of [
      ["ins_report", { id: "t1", report: garbage }],
      ["ins_progress", track],
      ["ins_library", { tracks: "none", currentId: 7 }],
      ["ins_library", { tracks: [null, 3, { id: "" }, track], currentId: "t1" }],
      ["ins_progress", {}],
      ["ins_transport", { playing: "yes", position: "far", duration: -1 }],
      ["ins_drag", "maybe"],
      ["ins_error", { text: 1 }],
      ["ins_unknown", [1, 2, 3]],
    ]) {
      await session.send(`emit ${name} ${JSON.stringify(payload)}`);
    }
    await session.page.waitForTimeout(300); // a few frames with the garbage in place

    assert.equal(await session.page.textContent('.card[data-key="loudness"] .card-value'), "\u2014");
    assert.equal(await session.page.textContent("#pickerTitle"), "tone");
    assert.equal(await session.page.isVisible("#dropzone"), false);
    // Still answering the user.
    await session.page.keyboard.press("b");
    await session.waitForCall("ins_gain", () => true);
  });
});

test("only unmodified keys act: Shift with a key does nothing", async () => {
  await withSession({ fixtures: { "tone.wav": { seconds: 20, amplitude: 0.3 } } }, async (session) => {
    await session.send(`add ${session.files["tone.wav"]}`);
    await waitForReport(session, "t1");
    await session.page.waitForFunction(() => document.getElementById("app").getAttribute("data-state") === "done");
    await session.page.evaluate(() => document.activeElement && document.activeElement.blur());

    const count = (name) => session.calls.filter((call) => call.name === name).length;
    const calls = () => ({ analyze: count("ins_analyze"), play: count("ins_play"), seek: count("ins_seek") });
    const mode = () => session.page.getAttribute(".mode.selected", "data-mode");
    const before = calls();
    for (const key of ["Shift+B", "Shift+R", "Shift+Space", "Shift+ArrowRight", "Shift+ArrowLeft", "Control+Shift+O"]) {
      await session.page.keyboard.press(key);
    }
    // The same keys unmodified, last, show that the page was listening: B acts at once.
    await session.page.keyboard.press("b");
    assert.equal(await mode(), "checked");
    assert.deepEqual(calls(), before);
    assert.equal(count("ins_open"), 0);
  });
});

test("the frame loop idles at a few globe frames a second and stops while the page cannot be seen", async () => {
  await withSession({ fixtures: { "tone.wav": { seconds: 3, amplitude: 0.4 } } }, async (session) => {
    await session.send(`add ${session.files["tone.wav"]}`);
    await waitForReport(session, "t1");
    await session.page.waitForFunction(() => document.getElementById("app").getAttribute("data-state") === "done");
    // Counts the globe's pictures (each starts by copying its face) and the frames asked for.
    await session.page.evaluate(() => {
      window.__globePictures = 0;
      window.__framesAsked = 0;
      const drawImage = CanvasRenderingContext2D.prototype.drawImage;
      CanvasRenderingContext2D.prototype.drawImage = function (...args) {
        if (this.canvas && this.canvas.id === "globe") window.__globePictures++;
        return drawImage.apply(this, args);
      };
      const requestFrame = window.requestAnimationFrame;
      window.requestAnimationFrame = (callback) => {
        window.__framesAsked++;
        return requestFrame.call(window, callback);
      };
    });
    const countOver = async (ms) => {
      await session.page.evaluate(() => { window.__globePictures = 0; window.__framesAsked = 0; });
      await session.page.waitForTimeout(ms);
      return session.page.evaluate(() => ({ pictures: window.__globePictures, frames: window.__framesAsked }));
    };

    await session.page.waitForTimeout(2500); // the ring and the score have settled
    const idle = await countOver(2000);
    // Alive, but nowhere near one picture per display frame (about 120 in 2 s).
    assert.ok(idle.pictures >= 4 && idle.pictures <= 24, `globe pictures in 2 s of idling: ${idle.pictures}`);

    const hideWays = [
      {
        name: "the application's word that its window is minimised",
        hide: () => session.send("emit ins_visible false"),
        show: () => session.send("emit ins_visible true"),
      },
      {
        name: "the web view's own visibility state",
        hide: () => session.page.evaluate(() => {
          Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
          document.dispatchEvent(new Event("visibilitychange"));
        }),
        show: () => session.page.evaluate(() => {
          delete document.visibilityState;
          document.dispatchEvent(new Event("visibilitychange"));
        }),
      },
    ];
    for (const way of hideWays) {
      await way.hide();
      await session.page.waitForTimeout(300);
      assert.deepEqual(await countOver(1000), { pictures: 0, frames: 0 }, `hidden by ${way.name}`);
      await way.show();
      const shown = await countOver(1000);
      assert.ok(shown.pictures > 0, `shown again after ${way.name}: ${JSON.stringify(shown)}`);
    }
  });
});

test("before the first analysis ends, the time and seeking use the track's probed duration", async () => {
  await withSession({ fixtures: { "long.wav": { seconds: 2 } } }, async (session) => {
    await session.send(`add ${session.files["long.wav"]}`);
    await waitForReport(session, "t1");
    // The page as during a first analysis, which runs while playback has no file yet:
    // the transport's duration is 0.
    const track = { id: "t1", name: "long.wav", title: "long", format: "WAV", status: "analyzing", sampleRate: 44100,
                    channels: 2, duration: 200, progress: 0.1, stage: "Decoding", error: null, hasReport: false, generation: 2 };
    await session.send(`emit ins_library ${JSON.stringify({ tracks: [track], currentId: "t1" })}`);
    await session.send(`emit ins_transport ${JSON.stringify({ playing: false, position: 0, duration: 0 })}`);
    await session.page.waitForFunction(() => document.getElementById("time").textContent === "0:00 / 3:20");

    const box = await session.page.locator("#waveform").boundingBox();
    await session.page.mouse.click(box.x + box.width / 4, box.y + box.height / 2);
    const seek = await session.waitForCall("ins_seek");
    assert.ok(Math.abs(seek.params[0] - 50) < 2, `seeked to ${seek.params[0]}`);
  });
});

test("a track without a score shows the dash alone, not over 100", async () => {
  const cases = [
    { name: "broken.wav", write: (file) => fs.writeFileSync(file, "RIFF, but not really a wave file at all"), state: "error" },
    { name: "silence.wav", fixture: { seconds: 2, amplitude: 0 }, state: "done" },
  ];
  for (const { name, write, fixture, state } of cases) {
    await withSession({ fixtures: fixture ? { [name]: fixture } : {} }, async (session) => {
      const file = fixture ? session.files[name] : path.join(session.dir, name);
      if (write) write(file);
      await session.send(`add ${file}`);
      await session.page.waitForFunction((expected) => document.getElementById("app").getAttribute("data-state") === expected,
                                         state, { timeout: 30000 });
      assert.equal(await session.page.innerText("#scoreFigure"), "\u2014", name);
    });
  }
});

test("long file names, cut short on the page, show in full on hover", async () => {
  const name = "A very long name for a master that keeps going and going until the v3 final.wav";
  await withSession({ fixtures: { [name]: { seconds: 1 } } }, async (session) => {
    await session.send(`add ${session.files[name]}`);
    await session.page.waitForFunction(() => document.getElementById("pickerTitle").textContent !== "No track loaded");
    await session.page.click("#pickerBtn");
    for (const selector of ["#pickerTitle", "#fileName", "#trackRows .track-title"]) {
      const seen = await session.page.$eval(selector, (node) => ({
        title: node.title, cut: node.scrollWidth > node.clientWidth,
      }));
      assert.deepEqual(seen, { title: name, cut: true }, selector);
    }
  });
});

test("the toast covers no control and not the score", async () => {
  await withSession({ fixtures: { "tone.wav": { seconds: 3, amplitude: 0.5 } } }, async (session) => {
    const overlaps = () => session.page.evaluate(() => {
      const toast = document.getElementById("toast").getBoundingClientRect();
      const controls = document.querySelectorAll("button, a[href], input, #waveform, #time, .orb-text:not([hidden]) > *");
      return [...controls].filter((node) => {
        const box = node.getBoundingClientRect();
        return box.width > 0 && box.height > 0 && getComputedStyle(node).visibility !== "hidden"
            && box.left < toast.right && toast.left < box.right && box.top < toast.bottom && toast.top < box.bottom;
      }).map((node) => node.id || node.className || node.tagName);
    });

    await session.page.keyboard.press("b"); // the hint before any analysis
    await session.page.waitForSelector("#toast.shown");
    assert.deepEqual(await overlaps(), []);

    await session.send(`add ${session.files["tone.wav"]}`);
    await waitForReport(session, "t1");
    await session.page.waitForFunction(() => document.getElementById("app").getAttribute("data-state") === "done");
    await session.page.keyboard.press("a");
    await session.page.keyboard.press("b"); // the longest message: the Checked level
    await session.page.waitForFunction(() => document.getElementById("toast").textContent.startsWith("Checked: played"));
    assert.deepEqual(await overlaps(), []);
  });
});

// A 2 s MP3 whose ID3 tag carries the given picture.
function mp3WithCover(file, picture) {
  const audio = path.join(path.dirname(file), "audio-only.mp3");
  const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=330:d=2", "-c:a", "libmp3lame",
                                    "-b:a", "64k", "-id3v2_version", "0", audio]);
  assert.equal(made.status, 0, `ffmpeg: ${made.stderr}`);
  const body = Buffer.concat([Buffer.from([0]), Buffer.from("image/png\0", "latin1"), Buffer.from([3, 0]), picture]);
  const frameSize = Buffer.alloc(4);
  frameSize.writeUInt32BE(body.length);
  const frames = Buffer.concat([Buffer.from("APIC", "latin1"), frameSize, Buffer.from([0, 0]), body]);
  const n = frames.length;
  const tagSize = Buffer.from([(n >>> 21) & 127, (n >>> 14) & 127, (n >>> 7) & 127, n & 127]);
  fs.writeFileSync(file, Buffer.concat([Buffer.from("ID3", "latin1"), Buffer.from([3, 0, 0]), tagSize, frames,
                                        fs.readFileSync(audio)]));
}

// A real 16 x 16 PNG, and one with a PNG's head over a body that does not decode.
function pngBytes() {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(body));
    return Buffer.concat([head, body, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(16, 0);
  header.writeUInt32BE(16, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8-bit RGB
  const rows = Buffer.concat(Array.from({ length: 16 }, (_, y) =>
    Buffer.from([0, ...Array.from({ length: 16 }, (_, x) => [x * 16, y * 16, 200]).flat()])));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", header),
                        chunk("IDAT", zlib.deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}

test("an embedded cover is shown, and one that does not decode gives way to the generated cover", async () => {
  const good = pngBytes();
  const broken = Buffer.concat([good.subarray(0, 33), Buffer.alloc(200, 0x5a)]);
  for (const { picture, shows } of [{ picture: good, shows: "blob:" }, { picture: broken, shows: "data:" }]) {
    await withSession({}, async (session) => {
      const file = path.join(session.dir, "covered.mp3");
      mp3WithCover(file, picture);
      await session.send(`add ${file}`);
      // The picture was found in the file's head either way.
      await session.page.waitForFunction(() => {
        const track = window.__insEngine.current;
        return !!track && typeof track.artworkUrl === "string" && track.artworkUrl.startsWith("blob:");
      });
      for (const selector of ["#pickerCover img", "#fileCover img"]) {
        await session.page.waitForFunction(([sel, prefix]) => {
          const img = document.querySelector(sel);
          return !!img && img.src.startsWith(prefix) && img.complete && img.naturalWidth > 0;
        }, [selector, shows]);
      }
    });
  }
});
