#!/usr/bin/env node
"use strict";
// Screenshots of the Inspect page's album view at the window's default size, for an EP of
// 4 tracks and an album of 17 (tracks made with ffmpeg, mastered around -14 LUFS with an
// interlude and a hot single), for looking at the page by eye. Not a test.
//
//   CORVANE_INSPECT_HARNESS=build/tests/page/inspect-page-harness \
//       node tests/page/browser/album-screenshots.js OUTPUT_FOLDER
//
// Writes album-4.png and album-17.png into OUTPUT_FOLDER.

const fs = require("node:fs");
const path = require("node:path");
const { openSession, makeTrack } = require("./session");

const VIEWPORT = { width: 1448, height: 968 };

const TITLES = [
  "Arrival", "Glass Harbour", "Northbound", "Interlude (Rain)", "Paper Lanterns", "Slow Orbit", "Kite Season",
  "The Long Way Home (Extended Version)", "Undertow", "Static Bloom", "Marigold", "Night Ferry", "Salt & Iron",
  "Low Tide", "Afterglow", "Embers", "Coda",
];
const FORMATS = [".flac", ".ogg", ".opus", ".wav", ".mp3"];

// Mostly near -14 LUFS; the interlude quiet, one single hot.
function gainOf(i) {
  if (i === 3) return 5;
  if (i === 6) return 19;
  return 15 + ((i * 7) % 5) * 0.4 - 0.8;
}

async function shootAlbum(folder, count, file) {
  const session = await openSession({ viewport: VIEWPORT });
  try {
    const release = path.join(session.dir, `release-${count}`);
    for (let i = 0; i < count; i++) {
      const name = `${String(i + 1).padStart(2, "0")} ${TITLES[i]}${FORMATS[i % FORMATS.length]}`;
      makeTrack(path.join(release, name), { seconds: 8, level: 0.2, tone: 110 + 40 * i, seed: i + 1, gainDb: gainOf(i) });
    }
    await session.send(`add ${release}`);
    await session.waitForEvent("ins_library",
      (library) => library.tracks.length === count && library.tracks.every((t) => t.status === "analyzed"), 120000);
    await session.page.click("#pickerBtn");
    await session.page.click("#albumBtn");
    await session.page.waitForFunction(() => document.getElementById("albumFigures").getAttribute("data-figures") !== "null"
                                             && document.getElementById("albumFigures").hasAttribute("data-figures"));
    await session.page.waitForTimeout(500);
    const out = path.join(folder, file);
    await session.page.screenshot({ path: out });
    console.log(out);
  } finally {
    await session.close();
  }
}

async function main() {
  const folder = process.argv[2];
  if (!folder) throw new Error("usage: album-screenshots.js OUTPUT_FOLDER");
  fs.mkdirSync(folder, { recursive: true });
  await shootAlbum(folder, 4, "album-4.png");
  await shootAlbum(folder, 17, "album-17.png");
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
