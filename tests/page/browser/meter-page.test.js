"use strict";
// The meter page in Chromium against Corvane Meter's real processor and editor session,
// fed in real time by the harness's host thread: measured values on the page, every
// control stored in the plug-in's saved state and back, reset, transport and bad frames.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { openSession } = require("./session");

const STAGE = { width: 1448, height: 968 };

async function withMeter(body, options = {}) {
  const session = await openSession({ page: "meter", viewport: STAGE, ...options });
  try {
    await body(session);
    assert.deepEqual(session.pageErrors.map(String), [], "the page threw or logged an error");
  } finally {
    await session.close();
  }
}

const text = (session, selector) => session.page.textContent(selector);
const setCalls = (session) => session.calls.filter((call) => call.name === "cm_set").map((call) => call.params);

// The page's number as shown ("−23.0" with the minus sign), or null for a dash.
const shown = (value) => (/^[−-]?\d/.test(value.trim()) ? Number(value.trim().replace("−", "-")) : null);

async function waitForText(session, selector, predicate, what, timeout = 15000) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await text(session, selector);
    if (predicate(last)) return last;
    if (Date.now() > deadline) throw new Error(`${selector} never showed ${what} (last: "${last}")`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

test("a -23 LUFS tone reads -23.0 in the loudness heads and its true peak", async () => {
  await withMeter(async (session) => {
    assert.equal(await session.page.isVisible("#waiting"), true, "no audio yet: the plot waits");
    assert.equal(await text(session, "#headI"), "–");

    await session.send("signal tone -23");
    await session.send("play");
    for (const head of ["#headM", "#headS", "#headI"]) {
      await waitForText(session, head, (value) => shown(value) === -23, "-23.0", 20000);
      assert.equal(await text(session, head), "−23.0");
    }
    // A 1 kHz tone at -23 dBFS peaks at -23 dBTP (within the oversampler's ripple).
    const peak = shown(await text(session, "#headTp"));
    assert.ok(peak !== null && Math.abs(peak + 23) <= 0.1, `true peak ${peak}`);
    assert.equal(await session.page.isVisible("#waiting"), false);
    // The same tone in both channels: mono, no phase issues.
    await waitForText(session, "#stereoStatus", (value) => value === "Mono", "Mono");
    assert.equal(await text(session, "#corrStatus"), "No phase issues");
    // Its maxima and sample peak; a steady tone has no peak-to-loudness surprises.
    for (const [selector, expected] of [["#maxS", "max −23.0"], ["#maxM", "max −23.0"], ["#maxSp", "sample −23.0"]]) {
      assert.equal(await text(session, selector), expected, selector);
    }
    const plr = shown(await text(session, "#plrValue"));
    assert.ok(plr !== null && Math.abs(plr) <= 0.1, `PLR ${plr}`);

    // In LU about the broadcast target (-23 LUFS) the same tone is on target.
    await session.page.click('[data-target="broadcast"]');
    await session.page.click("#settingsBtn");
    await session.page.click('#unitChoices [data-units="lu"]');
    await session.page.keyboard.press("Escape");
    for (const head of ["#headM", "#headS", "#headI"]) {
      await waitForText(session, head, (value) => value === "0.0", "0.0 LU");
    }
    assert.equal(await text(session, "#maxS"), "max 0.0");
    assert.equal(await text(session, "#labelI"), "LU-I");
    assert.equal(await text(session, "#loudnessFoot"), "LU · 0 = −23 LUFS");
  });
});

// A DAW's pre-roll of silence: the measurement runs, but nothing is judged or read as a
// loudness.
test("silence is not a verdict: the dynamics card and the history say nothing was measured", async () => {
  await withMeter(async (session) => {
    await session.send("signal silence");
    await session.send("play");
    await waitForText(session, "#dynStatus", (value) => value !== "Measuring…" && value !== "Play to measure",
                      "an outcome", 30000);
    assert.equal(await text(session, "#dynStatus"), "Nothing measured yet");
    assert.equal(await text(session, "#lraValue"), "–");
    assert.equal(await text(session, "#lraBounds"), "–");
    assert.equal(await text(session, "#headI"), "–");
    // The history's pin, as the canvas names it.
    const pin = await session.page.getAttribute("#lhCv", "aria-label");
    assert.match(pin, /^–, Nothing measured yet · 0:\d\d$/, "the history pin reads no loudness");
  });
});

test("every control sends its setting, which the saved state keeps and a restored plug-in gives back", async () => {
  await withMeter(async (session) => {
    const page = session.page;
    await session.waitForCall("cm_getState");

    await page.click('[data-target="broadcast"]');
    await page.click("#moreBtn");
    await page.click('#moreMenu [data-target="atsc"]');
    await page.click('[data-view="rms"]');
    await page.keyboard.press("4"); // waterfall
    await page.keyboard.press("h");
    await page.keyboard.press("a");
    await page.click("#rangeBtn");
    await page.click('#rangeMenu [data-range="detail"]');
    await page.click("#resBtn");
    await page.click('#resMenu [data-resolution="oct6"]');
    await page.click("#settingsBtn");
    await page.click('#slopes [data-slope="4.5"]');
    await page.click('#loudnessScales [data-loudness-scale="ebu18"]');
    await page.click('#unitChoices [data-units="lu"]');
    await page.click("#autoResetBtn");
    await page.keyboard.press("Escape");

    const expected = [
      ["target", "broadcast"],
      ["target", "atsc"],
      ["view", "rms"],
      ["view", "waterfall"],
      ["hold", false],
      ["average", false],
      ["range", "detail"],
      ["resolution", "oct6"],
      ["slope", 4.5],
      ["loudnessScale", "ebu18"],
      ["units", "lu"],
      ["autoReset", false],
    ];
    await session.waitForCall("cm_set", (call) => call.params[0] === "autoReset");
    assert.deepEqual(setCalls(session), expected);

    // Modified keys do nothing.
    await page.keyboard.press("Shift+H");
    await page.keyboard.press("Control+1");
    await page.waitForTimeout(200);
    assert.equal(setCalls(session).length, expected.length);

    // A new instance restored from the saved state, and the page opened afresh.
    const state = await session.send("state");
    await session.send(`restore ${state}`);
    await page.reload({ waitUntil: "load" });
    await page.waitForFunction(() => window.__meterEngine && window.__meterEngine.state().target === "atsc");

    const settings = await page.evaluate(() => window.__meterEngine.state());
    const restored = Object.fromEntries(expected); // the later of two settings of a key
    for (const [key, value] of Object.entries(restored)) assert.deepEqual(settings[key], value, key);

    // ...and the page shows them.
    const classes = (selector) => page.$eval(selector, (node) => [...node.classList]);
    assert.ok((await classes("#moreBtn")).includes("active"));
    assert.ok(!(await classes('[data-target="broadcast"]')).includes("active"));
    assert.equal(await text(session, "#moreValue"), "−24 LUFS");
    assert.ok((await classes('[data-view="waterfall"]')).includes("active"));
    assert.equal(await page.getAttribute("#holdBtn", "aria-pressed"), "false");
    assert.equal(await page.getAttribute("#avgBtn", "aria-pressed"), "false");
    assert.ok((await classes('#slopes [data-slope="4.5"]')).includes("active"));
    assert.ok((await classes('#loudnessScales [data-loudness-scale="ebu18"]')).includes("active"));
    assert.ok((await classes('#unitChoices [data-units="lu"]')).includes("active"));
    // The loudness bars' +18 scale about -24 LUFS, labelled in LU.
    const labels = await page.$$eval("#loudnessScale span", (spans) => spans.map((span) => span.textContent));
    assert.deepEqual([labels[0], labels[3], labels[labels.length - 1]], ["+18", "0", "−36"]);
    assert.equal(await text(session, "#rangeLabel"), "48 dB");
    assert.equal(await text(session, "#resLabel"), "1/6 Oct");
    assert.equal(await text(session, "#autoResetBtn"), "Off");
    assert.equal(await text(session, "#historyLegend"), "Target (−24 LUFS)");
  });
});

test("reset clears integrated loudness, range and history, and play/stop reach the page", async () => {
  await withMeter(async (session) => {
    await session.send("signal tone -23");
    await session.send("play");
    await session.waitForEvent("cm_state", (state) => state.playing === true);
    await waitForText(session, "#dynStatus", (value) => value === "Measuring…", "Measuring…");
    // Enough history for a loudness range: a steady tone is "Very compressed".
    await waitForText(session, "#dynStatus", (value) => value === "Very compressed", "a range verdict", 20000);
    assert.equal(shown(await text(session, "#headI")), -23);

    await session.send("stop");
    await session.waitForEvent("cm_state", (state) => state.playing === false);

    // Frames stop for a moment so that the page sees, right after its reset, a frame built
    // before the audio thread applied it (its measured time has not started over): that
    // frame's history must not come back, a later one's is taken.
    await session.send("frames off");
    await session.page.keyboard.press("r");
    await session.waitForCall("cm_reset");
    await waitForText(session, "#toast", (value) => value === "Measurement reset", "the toast");
    const history = JSON.stringify(new Array(40).fill(-23));
    await session.send(`emit cm_frame {"measured":100000,"lra":1,"hist":${history},"histSpan":4}`);
    await waitForText(session, "#dynStatus", (value) => value === "Play to measure", "Play to measure");
    assert.equal(await text(session, "#lraValue"), "–");
    await session.send(`emit cm_frame {"measured":0.1,"lra":1,"hist":${history},"histSpan":4}`);
    await waitForText(session, "#dynStatus", (value) => value === "Very compressed", "the new history's verdict");

    // The native side has cleared integrated loudness and the history.
    await session.send("frames on");
    await waitForText(session, "#headI", (value) => value === "–", "a dash");
    await waitForText(session, "#dynStatus", (value) => value === "Play to measure", "Play to measure");

    // The loudness heads and the settings' button reset as well.
    const resets = () => session.calls.filter((call) => call.name === "cm_reset").length;
    for (const control of ["#headS", "#headTp"]) {
      const before = resets();
      await session.page.click(control);
      await session.waitForCall("cm_reset", () => resets() > before);
    }
    await session.page.click("#settingsBtn");
    const before = resets();
    await session.page.click("#resetBtn");
    await session.waitForCall("cm_reset", () => resets() > before);
  });
});

test("external links open through the engine, never in the page", async () => {
  await withMeter(async (session) => {
    await session.page.evaluate(() => {
      window.__opened = [];
      window.__meterEngine.openUrl = (url) => { window.__opened.push(url); return Promise.resolve(true); };
    });
    const url = session.page.url();
    await session.page.click(".cta");
    await session.page.click(".cta-icon");
    assert.deepEqual(await session.page.evaluate(() => window.__opened),
                     ["https://corvane.audio/master", "https://corvane.audio/"]);
    assert.equal(session.page.url(), url);
    assert.equal(session.page.context().pages().length, 1, "no window was opened");
  });
});

test("malformed frames and states leave the page working without an error", async () => {
  await withMeter(async (session) => {
    await session.send("signal tone -23");
    await session.send("play");
    await waitForText(session, "#headM", (value) => shown(value) === -23, "-23.0");
    await session.send("frames off");

    const garbage = [
      "null",
      "[]",
      "42",
      '"frame"',
      "{}",
      '{"spec":"loud","avg":null,"bands":[1,2],"M":"x","S":{},"I":[],"lra":"wide","gonio":[0.5],"hist":"x","histSpan":"y"}',
      '{"spec":[null,"x",-1e308],"tpL":true,"tpMax":1e400,"corr":-7,"width":99,"silent":"no","stereo":0,"playing":"yes"}',
      `{"spec":${JSON.stringify(new Array(5000).fill(3))},"gonio":${JSON.stringify(new Array(9).fill(2))},"hist":[null,"a",-80,1e9],"histSpan":-5}`,
    ];
    for (const payload of garbage) await session.send(`emit cm_frame ${payload}`);
    for (const payload of ["null", "[]", '{"ui":"x","playing":"maybe"}', '{"ui":{"target":7,"view":null,"range":{},"slope":"steep"}}'])
      await session.send(`emit cm_state ${payload}`);
    await session.page.waitForTimeout(500);

    for (const head of ["#headI", "#headS", "#headM", "#headTp"]) {
      const value = await text(session, head);
      assert.ok(value === "–" || shown(value) !== null, `${head} shows "${value}"`);
    }

    await session.send("frames on");
    await waitForText(session, "#headM", (value) => shown(value) === -23, "-23.0 again");
  });
});

test("the stage scales with the window within its limits", async () => {
  await withMeter(async (session) => {
    const scale = () => session.page.evaluate(() => {
      const stage = document.getElementById("stage");
      return stage.getBoundingClientRect().width / stage.offsetWidth;
    });
    for (const [width, height, expected] of [[1448, 968, 1], [720, 480, 0.5], [2896, 1936, 1.25], [1160, 776, 0.8]]) {
      await session.page.setViewportSize({ width, height });
      await session.page.waitForTimeout(100);
      assert.ok(Math.abs((await scale()) - expected) < 1e-3, `${width} x ${height}: ${await scale()}`);
    }
  });
});
