#!/usr/bin/env node
"use strict";
// Screenshots of the Inspect page at the window's default size in its four states
// (empty, analyzing, done, error), for looking at the page by eye. Not a test.
//
//   CORVANE_INSPECT_HARNESS=build/tests/page/inspect-page-harness \
//       node tests/page/browser/screenshots.js OUTPUT_FOLDER
//
// Writes empty.png, analyzing.png, done.png and error.png into OUTPUT_FOLDER.

const fs = require("node:fs");
const path = require("node:path");
const { openSession } = require("./session");

// The application window's design size.
const VIEWPORT = { width: 1448, height: 968 };

async function shoot(session, folder, name) {
  const file = path.join(folder, `${name}.png`);
  await session.page.screenshot({ path: file });
  console.log(file);
}

const stateIs = (session, state) =>
  session.page.evaluate((wanted) => document.getElementById("app").getAttribute("data-state") === wanted, state);

async function main() {
  const folder = process.argv[2];
  if (!folder) throw new Error("usage: screenshots.js OUTPUT_FOLDER");
  fs.mkdirSync(folder, { recursive: true });

  const session = await openSession({
    viewport: VIEWPORT,
    fixtures: {
      "Night Drive (final master).wav": { seconds: 40, signal: "noise", amplitude: 0.35 },
      "Long Session Take.wav": { seconds: 600, signal: "noise", amplitude: 0.25, seed: 7 },
    },
  });
  try {
    await session.page.waitForTimeout(500);
    await shoot(session, folder, "empty");

    await session.send(`add ${session.files["Night Drive (final master).wav"]}`);
    await session.waitForEvent("ins_report", (message) => message.id === "t1", 30000);
    await session.page.waitForFunction(() => document.getElementById("app").getAttribute("data-state") === "done");
    await session.page.waitForTimeout(1500); // the count-up and the ring settle
    await shoot(session, folder, "done");

    // A long file, caught while its analysis runs.
    await session.send(`add ${session.files["Long Session Take.wav"]}`);
    await session.page.waitForFunction(() => {
      const engine = window.__insEngine;
      return engine.current && engine.current.status === "analyzing" && engine.current.progress > 0.1;
    }, null, { polling: 10, timeout: 60000 });
    await shoot(session, folder, "analyzing");
    if (!(await stateIs(session, "analyzing"))) console.warn("the analysis ended while the screenshot was taken");

    const broken = session.writeWav("Broken Upload.wav", { seconds: 1 });
    fs.writeFileSync(broken, Buffer.from("RIFF\u0000\u0000\u0000\u0000WAVEjunk, not audio at all"));
    await session.send(`add ${broken}`);
    await session.page.waitForFunction(() => document.getElementById("app").getAttribute("data-state") === "error",
                                       null, { timeout: 30000 });
    await shoot(session, folder, "error");
  } finally {
    await session.close();
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
