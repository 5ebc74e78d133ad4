#!/usr/bin/env node
"use strict";
// Screenshots of the reference page against the real plug-in session, for looking at the
// page by eye: no reference, a reference loading, A heard, B heard, level match on, the
// compare panel open, mono and dim, each view of the globe, at the editor's default size
// and at its smallest and largest. Not a test.
//
//   CORVANE_REFERENCE_HARNESS=build/tests/page/reference-page-harness \
//       node tests/page/browser/reference-screenshots.js OUTPUT_FOLDER
//
// Writes one PNG per state and size into OUTPUT_FOLDER.

const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { openSession } = require("./session");

const SIZES = {
  default: { width: 1448, height: 968 },
  smallest: { width: 1160, height: 776 },
  largest: { width: 2896, height: 1936 },
};

async function shoot(session, folder, name) {
  const file = path.join(folder, `${name}.png`);
  await session.page.screenshot({ path: file });
  console.log(file);
}

async function shootSize(folder, sizeName, viewport) {
  const session = await openSession({
    page: "reference",
    viewport,
    fixtures: { "Night Drive (master).wav": { channels: 2, seconds: 150, sampleRate: 48000, signal: "noise", amplitude: 0.3 } },
  });
  const page = session.page;
  const name = (state) => `${sizeName}-${state}`;
  try {
    // A reference encoded as a mastering engineer would bring one.
    const mp3 = path.join(session.dir, "Night Drive (master).mp3");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-i", session.files["Night Drive (master).wav"], "-c:a", "libmp3lame", "-b:a", "320k", mp3]);

    await page.waitForTimeout(800);
    await shoot(session, folder, name("no-reference"));

    await session.send("signal master -8");
    await session.send("play");
    await page.click("#refMid");
    await page.click("#refLoad");
    await session.waitForCall("dialog");
    await page.waitForTimeout(300);
    await shoot(session, folder, name("loading"));
    await session.send(`choose ${mp3}`);
    await page.waitForFunction(() => document.querySelector("#refTitle").textContent.startsWith("Night Drive"));
    await page.waitForTimeout(3000);
    await shoot(session, folder, name("a-heard"));

    await page.click("#srcB");
    await page.waitForTimeout(1500);
    await shoot(session, folder, name("b-heard"));

    await page.click("#lmSwitch");
    await page.waitForTimeout(1500);
    await shoot(session, folder, name("level-match"));

    await page.keyboard.press("c");
    await page.waitForTimeout(2500);
    await shoot(session, folder, name("compare"));
    await page.keyboard.press("c");

    for (const view of ["waveform", "both"]) {
      await page.click(`#segView [data-view="${view}"]`);
      await page.waitForTimeout(1000);
      await shoot(session, folder, name(`view-${view}`));
    }
    await page.click('#segView [data-view="spectrum"]');

    await page.click('#segMode [data-mode="mono"]');
    await page.waitForTimeout(1000);
    await shoot(session, folder, name("mono"));
    await page.click('#segMode [data-mode="dim"]');
    await page.waitForTimeout(1000);
    await shoot(session, folder, name("dim"));
    await page.click('#segMode [data-mode="stereo"]');

    await page.click("#gearBtn");
    await page.waitForTimeout(400);
    await shoot(session, folder, name("settings"));
    await page.keyboard.press("Escape");
    await page.click("#refMid");
    await page.waitForTimeout(400);
    await shoot(session, folder, name("reference-menu"));
  } finally {
    await session.close();
  }
}

async function main() {
  const folder = process.argv[2];
  if (!folder) throw new Error("usage: reference-screenshots.js OUTPUT_FOLDER");
  fs.mkdirSync(folder, { recursive: true });
  for (const [sizeName, viewport] of Object.entries(SIZES)) await shootSize(folder, sizeName, viewport);
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
