"use strict";
// The Inspect page in Chromium against its real native side: a track analysed while its
// report could not reach the page (events are never queued) is analysed again, so the
// page gets its report back instead of showing "Press Analyze" for ever.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { withSession } = require("./session");

const analysed = (session) => session.calls.filter((call) => call.name === "ins_analyze").map((call) => call.params[0]);
const shows = (session, state) =>
  session.page.waitForFunction((wanted) => document.getElementById("app").getAttribute("data-state") === wanted, state);

test("a page reloaded after the analysis analyses the track again and shows its report", async () => {
  await withSession({ fixtures: { "tone.wav": { seconds: 2, amplitude: 0.4 } } }, async (session) => {
    await session.send(`add ${session.files["tone.wav"]}`);
    await session.waitForEvent("ins_report", (message) => message.id === "t1", 30000);
    await shows(session, "done");

    await session.page.reload({ waitUntil: "load" });
    await session.waitForCall("ins_analyze", () => analysed(session).length === 2, 30000);
    await shows(session, "done");
    assert.deepEqual(analysed(session), ["t1", "t1"]);
  });
});

test("a report sent while the page was hidden is fetched again once the page hears of it", async () => {
  await withSession({
    fixtures: { "one.wav": { seconds: 2, amplitude: 0.4 }, "two.wav": { seconds: 2, signal: "noise", amplitude: 0.2 } },
  }, async (session) => {
    // Hidden from the moment the page asks for the analysis: no event of the session
    // reaches the page's engine, as for a window that is not showing.
    await session.page.evaluate(() => {
      const engine = window.__insEngine;
      const analyze = engine.analyze;
      window.__shown = {};
      engine.analyze = function (id) {
        for (const name of ["_applyLibrary", "_applyProgress", "_applyReport", "_applyTransport"]) {
          window.__shown[name] = window.__shown[name] || engine[name];
          engine[name] = function () {};
        }
        return analyze.call(engine, id);
      };
    });
    await session.send(`add ${session.files["one.wav"]}`);
    await session.waitForEvent("ins_library", (library) => library.tracks.some((t) => t.id === "t1" && t.status === "analyzed"), 30000);

    // Shown again; the next change of the library is the first the page hears.
    await session.page.evaluate(() => {
      const engine = window.__insEngine;
      delete engine.analyze;
      Object.assign(engine, window.__shown);
    });
    await session.send(`add ${session.files["two.wav"]}`);

    await session.waitForCall("ins_analyze", () => analysed(session).length === 3, 30000);
    assert.deepEqual(analysed(session), ["t1", "t2", "t1"]);
    await session.page.click("#pickerBtn");
    await session.page.waitForFunction(() =>
      [...document.querySelectorAll("#trackRows .row-score")].every((cell) => /^\d+$/.test(cell.textContent)));
  });
});
