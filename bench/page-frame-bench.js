#!/usr/bin/env node
"use strict";
// The Inspect page's frame cost in Chromium at 1448 x 968 with an analysed track shown:
// main-thread work (script, style, layout, paint recording) per animation frame, from
// Chromium's own task accounting, while the page idles (the globe a few times a second;
// the bench's own frame counter keeps frames coming) and while its transport runs (globe,
// waveform and time every frame). An idle window's whole cost, web view included, is
// measured by bench/inspect-idle-cpu.sh.
//
// Run from the repository root after building the harness and `npm ci`:
//
//   cmake --build build --target inspect-page-harness
//   node bench/page-frame-bench.js build [--seconds 5]
//
// Timing here is reported, never judged: this is not a test.

const path = require("node:path");
const fs = require("node:fs");
const { openSession } = require("../tests/page/browser/session");
const { parseArguments, mainThreadSeconds } = require("./page-timing");

// Counts animation frames in the page from now on.
function countFrames() {
  window.__benchFrames = 0;
  const tick = () => {
    window.__benchFrames++;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

async function measure(session, cdp, seconds) {
  const taskSeconds = () => mainThreadSeconds(cdp);
  const frames = () => session.page.evaluate(() => window.__benchFrames);

  const tasksBefore = await taskSeconds();
  const framesBefore = await frames();
  await session.page.waitForTimeout(seconds * 1000);
  const taskTime = (await taskSeconds()) - tasksBefore;
  const frameCount = (await frames()) - framesBefore;
  return { frames: frameCount, fps: frameCount / seconds, msPerFrame: (taskTime * 1000) / Math.max(1, frameCount) };
}

async function main() {
  const options = parseArguments(process.argv.slice(2), 5);
  process.env.CORVANE_INSPECT_HARNESS = process.env.CORVANE_INSPECT_HARNESS
    || path.resolve(options.buildDir, "tests", "page", "inspect-page-harness");
  // No audio device: ALSA's null device would keep a core busy and skew the figures.
  process.env.ALSA_CONFIG_PATH ||= path.join(__dirname, "..", "tests", "alsa", "no-device.conf");
  if (!fs.existsSync(process.env.CORVANE_INSPECT_HARNESS))
    throw new Error(`no harness at ${process.env.CORVANE_INSPECT_HARNESS}`);

  const session = await openSession({
    viewport: { width: 1448, height: 968 },
    fixtures: { "track.wav": { seconds: 120, signal: "noise", amplitude: 0.3 } },
  });
  try {
    await session.send(`add ${session.files["track.wav"]}`);
    await session.waitForEvent("ins_report", (message) => message.id === "t1", 60000);
    await session.page.waitForFunction(() => document.getElementById("app").getAttribute("data-state") === "done");
    await session.page.waitForTimeout(1500);

    const cdp = await session.page.context().newCDPSession(session.page);
    await cdp.send("Performance.enable");
    await session.page.evaluate(countFrames);

    const idle = await measure(session, cdp, options.seconds);

    // A running transport as the page sees it (there is no device to play on here):
    // the engine is told it plays from 0.
    await session.page.evaluate(() => {
      const engine = window.__insEngine;
      engine._applyTransport({ playing: true, position: 0, duration: engine.duration, currentId: engine.currentId });
    });
    const playing = await measure(session, cdp, options.seconds);

    const row = (name, figures) =>
      `${name.padEnd(10)} ${figures.fps.toFixed(1).padStart(6)} fps  ${figures.msPerFrame.toFixed(2).padStart(6)} ms/frame`;
    console.log("Inspect page at 1448 x 968, main-thread work per animation frame");
    console.log(row("idle", idle));
    console.log(row("playing", playing));
  } finally {
    await session.close();
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
