#!/usr/bin/env node
"use strict";
// The meter page's frame cost in Chromium (software rendering) at 1448 x 968 while the
// real plug-in session sends frames at 30 Hz from a loud master playing through the
// harness: main-thread work (script, style, layout, paint recording) from Chromium's own
// task accounting, per animation frame and per received frame, and the page's own
// drawing time (its __meterPerf), for each analyser view.
//
// Run from the repository root after building the harness and `npm ci`:
//
//   cmake --build build --target meter-page-harness
//   node bench/meter-page-bench.js build [--seconds 8]
//
// Timing here is reported, never judged: this is not a test.

const path = require("node:path");
const fs = require("node:fs");
const { openSession } = require("../tests/page/browser/session");
const { parseArguments, mainThreadSeconds } = require("./page-timing");

// Counts animation frames and received meter frames in the page from now on.
function countFrames() {
  window.__benchFrames = 0;
  window.__benchMeterFrames = 0;
  const tick = () => {
    window.__benchFrames++;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  window.__JUCE__.backend.addEventListener("cm_frame", () => window.__benchMeterFrames++);
}

async function measure(session, cdp, seconds) {
  const taskSeconds = () => mainThreadSeconds(cdp);
  const counts = () => session.page.evaluate(() => [window.__benchFrames, window.__benchMeterFrames]);

  await session.page.evaluate(() => window.__meterPerf.reset());
  const tasksBefore = await taskSeconds();
  const [framesBefore, meterBefore] = await counts();
  await session.page.waitForTimeout(seconds * 1000);
  const taskMs = ((await taskSeconds()) - tasksBefore) * 1000;
  const [framesAfter, meterAfter] = await counts();
  const perf = await session.page.evaluate(() => ({ avg: window.__meterPerf.avg, max: window.__meterPerf.max }));
  const frames = framesAfter - framesBefore;
  const meterFrames = meterAfter - meterBefore;
  return {
    fps: frames / seconds,
    meterFps: meterFrames / seconds,
    perAnimationFrame: taskMs / Math.max(1, frames),
    perMeterFrame: taskMs / Math.max(1, meterFrames),
    drawAvg: perf.avg,
    drawMax: perf.max,
  };
}

async function main() {
  const options = parseArguments(process.argv.slice(2), 8);
  process.env.CORVANE_METER_HARNESS = process.env.CORVANE_METER_HARNESS
    || path.resolve(options.buildDir, "tests", "page", "meter-page-harness");
  if (!fs.existsSync(process.env.CORVANE_METER_HARNESS))
    throw new Error(`no harness at ${process.env.CORVANE_METER_HARNESS}`);

  const session = await openSession({ page: "meter", viewport: { width: 1448, height: 968 } });
  try {
    await session.send("signal master -6");
    await session.send("play");
    await session.page.waitForTimeout(3000);

    const cdp = await session.page.context().newCDPSession(session.page);
    await cdp.send("Performance.enable");
    await session.page.evaluate(countFrames);

    console.log("Meter page at 1448 x 968, frames at 30 Hz, main-thread work");
    console.log("view        anim fps  meter fps  ms/anim frame  ms/meter frame  draw avg  draw max");
    for (const [key, view] of [["1", "spectrum"], ["2", "eq"], ["3", "rms"], ["4", "waterfall"]]) {
      await session.page.keyboard.press(key);
      await session.page.waitForTimeout(1000);
      const figures = await measure(session, cdp, options.seconds);
      console.log(
        `${view.padEnd(10)} ${figures.fps.toFixed(1).padStart(9)} ${figures.meterFps.toFixed(1).padStart(10)}`
        + ` ${figures.perAnimationFrame.toFixed(2).padStart(14)} ${figures.perMeterFrame.toFixed(2).padStart(15)}`
        + ` ${figures.drawAvg.toFixed(2).padStart(9)} ${figures.drawMax.toFixed(2).padStart(9)}`);
    }
  } finally {
    await session.close();
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
