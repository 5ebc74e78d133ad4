#!/usr/bin/env node
"use strict";
// Screenshots of the meter page against the real plug-in session, for looking at the page
// by eye: waiting for audio, a loud master (each analyser view), a quiet dialogue-like
// signal, mono, the settings open, and the smallest and largest editor sizes. Not a test.
//
//   CORVANE_METER_HARNESS=build/tests/page/meter-page-harness \
//       node tests/page/browser/meter-screenshots.js OUTPUT_FOLDER
//
// Writes one PNG per view and state into OUTPUT_FOLDER.

const fs = require("node:fs");
const path = require("node:path");
const { openSession } = require("./session");

// The editor's default, smallest and largest sizes.
const DEFAULT_SIZE = { width: 1160, height: 776 };
const SMALLEST = { width: 940, height: 628 };
const LARGEST = { width: 2896, height: 1936 };

async function shoot(session, folder, name) {
  const file = path.join(folder, `${name}.png`);
  await session.page.screenshot({ path: file });
  console.log(file);
}

async function main() {
  const folder = process.argv[2];
  if (!folder) throw new Error("usage: meter-screenshots.js OUTPUT_FOLDER");
  fs.mkdirSync(folder, { recursive: true });

  const session = await openSession({ page: "meter", viewport: DEFAULT_SIZE });
  const page = session.page;
  const measure = async (signal, seconds) => {
    await session.send("stop");
    await session.send(`signal ${signal}`);
    await page.keyboard.press("r");
    await session.send("seek 0");
    await session.send("play");
    await page.waitForTimeout(seconds * 1000);
  };

  try {
    await page.waitForTimeout(800);
    await shoot(session, folder, "waiting-for-audio");

    // A loud, wide master for 40 s: long enough for a loudness range and a history.
    await measure("master -6", 40);
    for (const [key, view] of [["1", "spectrum"], ["2", "eq"], ["3", "rms"], ["4", "waterfall"]]) {
      await page.keyboard.press(key);
      await page.waitForTimeout(view === "waterfall" ? 6000 : 1500);
      await shoot(session, folder, `master-${view}`);
    }
    await page.keyboard.press("1");
    await page.mouse.move(560, 330); // the hover read-out over the analyser
    await page.waitForTimeout(400);
    await shoot(session, folder, "master-hover");
    await page.mouse.move(1150, 720); // the history pin follows the pointer
    await page.waitForTimeout(400);
    await shoot(session, folder, "master-history-hover");
    await page.mouse.move(5, 5);

    await page.click("#settingsBtn");
    await page.waitForTimeout(300);
    await shoot(session, folder, "settings-open");
    await page.keyboard.press("Escape");
    await page.click("#moreBtn");
    await page.waitForTimeout(300);
    await shoot(session, folder, "more-targets-open");
    await page.keyboard.press("Escape");

    await page.setViewportSize(SMALLEST);
    await page.waitForTimeout(1000);
    await shoot(session, folder, "master-1160x776");
    await page.setViewportSize(LARGEST);
    await page.waitForTimeout(1000);
    await shoot(session, folder, "master-2896x1936");
    await page.setViewportSize(DEFAULT_SIZE);

    await page.click('[data-target="broadcast"]');
    await measure("dialogue -8", 35);
    await shoot(session, folder, "dialogue-broadcast");

    await session.send("channels 1");
    await measure("mono -12", 12);
    await shoot(session, folder, "mono");
  } finally {
    await session.close();
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
