#!/usr/bin/env node
"use strict";
// The reference page's frame cost in Chromium (software rendering) at 1448 x 968 while the
// real plug-in session sends frames and state at 30 Hz, a master playing through the
// harness and a reference loaded: main-thread work (script, style, layout, paint
// recording) from Chromium's own task accounting per animation frame, and the page's own
// drawing time (its __corvanePerf), for each globe view.
//
// Run from the repository root after building the harness and `npm ci`:
//
//   cmake --build build --target reference-page-harness
//   node bench/reference-page-bench.js build [--seconds 8]
//
// Timing here is reported, never judged: this is not a test.

const path = require("node:path");
const fs = require("node:fs");
const { openSession } = require("../tests/page/browser/session");
const { parseArguments, mainThreadSeconds } = require("./page-timing");

// Counts animation frames and received cr_frames events in the page from now on.
function countFrames() {
  window.__benchFrames = 0;
  window.__benchPluginFrames = 0;
  const tick = () => {
    window.__benchFrames++;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  window.__JUCE__.backend.addEventListener("cr_frames", () => window.__benchPluginFrames++);
}

async function measure(session, cdp, seconds) {
  const counts = () => session.page.evaluate(() => [window.__benchFrames, window.__benchPluginFrames]);

  await session.page.evaluate(() => window.__corvanePerf.reset());
  const tasksBefore = await mainThreadSeconds(cdp);
  const [framesBefore, pluginBefore] = await counts();
  await session.page.waitForTimeout(seconds * 1000);
  const taskMs = ((await mainThreadSeconds(cdp)) - tasksBefore) * 1000;
  const [framesAfter, pluginAfter] = await counts();
  const drawAvg = await session.page.evaluate(() => window.__corvanePerf.avg);
  const frames = framesAfter - framesBefore;
  return {
    fps: frames / seconds,
    pluginFps: (pluginAfter - pluginBefore) / seconds,
    perAnimationFrame: taskMs / Math.max(1, frames),
    drawAvg,
  };
}

async function main() {
  const options = parseArguments(process.argv.slice(2), 8);
  process.env.CORVANE_REFERENCE_HARNESS = process.env.CORVANE_REFERENCE_HARNESS
    || path.resolve(options.buildDir, "tests", "page", "reference-page-harness");
  if (!fs.existsSync(process.env.CORVANE_REFERENCE_HARNESS))
    throw new Error(`no harness at ${process.env.CORVANE_REFERENCE_HARNESS}`);

  const session = await openSession({
    page: "reference",
    viewport: { width: 1448, height: 968 },
    fixtures: { "reference.wav": { channels: 2, seconds: 60, sampleRate: 48000, signal: "noise", amplitude: 0.3 } },
  });
  try {
    await session.send("signal master -6");
    await session.send("play");
    await session.page.click("#refMid");
    await session.page.click("#refLoad");
    await session.waitForCall("dialog");
    await session.send(`choose ${session.files["reference.wav"]}`);
    await session.page.waitForFunction(() => document.querySelector("#refTitle").textContent === "reference");
    await session.page.waitForTimeout(2000);

    const cdp = await session.page.context().newCDPSession(session.page);
    await cdp.send("Performance.enable");
    await session.page.evaluate(countFrames);

    console.log("Reference page at 1448 x 968, frames and state at 30 Hz, main-thread work");
    console.log("view        heard  anim fps  plugin fps  ms/anim frame  draw avg");
    for (const view of ["spectrum", "waveform", "both"]) {
      await session.page.click(`#segView [data-view="${view}"]`);
      for (const heard of ["A", "B"]) {
        await session.page.click(heard === "A" ? "#srcA" : "#srcB");
        await session.page.waitForTimeout(1000);
        const figures = await measure(session, cdp, options.seconds);
        console.log(
          `${view.padEnd(10)} ${heard.padStart(6)} ${figures.fps.toFixed(1).padStart(9)} ${figures.pluginFps.toFixed(1).padStart(11)}`
          + ` ${figures.perAnimationFrame.toFixed(2).padStart(14)} ${figures.drawAvg.toFixed(2).padStart(9)}`);
      }
    }
  } finally {
    await session.close();
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
