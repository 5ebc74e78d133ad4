"use strict";
// The Inspect page's album view and folders in Chromium against the real native side:
// folders add the audio files below them, and the album figures the page shows are
// corvane-report's for the same files, to the last digit. Fixture tracks are made with
// ffmpeg at run time, in the formats a release comes in.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { pathToFileURL } = require("node:url");
const { withSession, makeTrack } = require("./session");

const REPORT = process.env.CORVANE_REPORT;

// corvane-report's JSON for files given relative to a folder, so that its names are the
// file names the application shows.
function reportJson(folder, names, target) {
  assert.ok(REPORT, "CORVANE_REPORT names the corvane-report built with this harness");
  const run = spawnSync(REPORT, ["--json", "--album", "--target", target, ...names], { cwd: folder, encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

const trackNames = (library) => library.tracks.map((t) => t.name);
const allAnalysed = (count) => (library) =>
  library.tracks.length === count && library.tracks.every((t) => t.status === "analyzed");

// As the page writes a figure (Report.fmt): a typographic minus and one decimal.
const fmt = (v, decimals = 1) => (v < 0 ? "\u2212" : "") + Math.abs(v).toFixed(decimals);

test("folders dropped, chosen or named add the audio files below them in path order", async () => {
  await withSession({}, async (session) => {
    const root = path.join(session.dir, "release");
    makeTrack(path.join(root, "disc 2", "01 Coda.ogg"), { seconds: 1 });
    makeTrack(path.join(root, "disc 1", "10 Late.opus"), { seconds: 1 });
    makeTrack(path.join(root, "disc 1", "2 Early.flac"), { seconds: 1 });
    makeTrack(path.join(root, "disc 1", ".2 Early.flac"), { seconds: 1 }); // a copy's metadata dropping
    fs.writeFileSync(path.join(root, "notes.txt"), "liner notes");
    fs.symlinkSync(root, path.join(root, "disc 1", "all of it")); // a loop: read once

    await session.send(`drop ${root}`);
    const dropped = await session.waitForEvent("ins_library", (library) => library.tracks.length === 3);
    assert.deepEqual(trackNames(dropped), ["10 Late.opus", "2 Early.flac", "01 Coda.ogg"]);

    // The command line (and a second launch) and the folder dialog do the same.
    await session.send(`add ${path.join(root, "disc 2")}`);
    await session.waitForEvent("ins_library", (library) => library.tracks.length === 4);
    await session.send(`dialog ${path.join(root, "disc 1")}`);
    await session.page.click("#pickerBtn");
    await session.page.click("#listAddFolder");
    // The link in disc 1 leads back up to disc 2, not read from there yet.
    const chosen = await session.waitForEvent("ins_library", (library) => library.tracks.length === 7);
    assert.deepEqual(trackNames(chosen).slice(3), ["01 Coda.ogg", "10 Late.opus", "2 Early.flac", "01 Coda.ogg"]);

    // Every format the application reads is named where the page hints at them.
    const hints = await session.page.$$eval(".format-hint", (nodes) => nodes.map((n) => n.textContent));
    assert.equal(hints.length, 3);
    for (const hint of hints)
      for (const format of ["WAV", "AIFF", "MP3", "FLAC", "M4A", "AAC", "Ogg", "Opus", "CAF"])
        assert.ok(hint.includes(format), `"${hint}" names ${format}`);
  });
});

test("the album view shows corvane-report's album figures for every track or the chosen ones", async () => {
  await withSession({ viewport: { width: 1440, height: 960 } }, async (session) => {
    const folder = path.join(session.dir, "ep");
    const names = ["01 Opener.ogg", "02 Single.opus", "03 Ballad.flac", "04 Interlude.wav"];
    makeTrack(path.join(folder, names[0]), { level: 0.22, seed: 1 });
    makeTrack(path.join(folder, names[1]), { level: 0.22, tone: 330, seed: 2 });
    makeTrack(path.join(folder, names[2]), { level: 0.22, tone: 110, seed: 3, seconds: 5 });
    makeTrack(path.join(folder, names[3]), { level: 0.05, seed: 4 }); // stands out, quiet

    await session.send(`add ${folder}`);
    await session.waitForEvent("ins_library", allAnalysed(4), 60000);
    await session.page.click("#pickerBtn");
    await session.page.click("#albumBtn");
    await session.page.waitForFunction(() => !document.getElementById("albumView").hidden);

    const cli = reportJson(folder, names, "streaming");
    const cliAlbum = cli[cli.length - 1].album;
    const summary = await session.invoke("ins_album", [null, "streaming"]);
    assert.deepEqual(summary.album, cliAlbum);
    assert.equal(summary.waiting, 0);
    summary.tracks.forEach((track, i) => {
      assert.equal(track.file, cli[i].file);
      assert.equal(track.lufs, cli[i].report.lufs);
      assert.equal(track.truePeakDb, cli[i].report.truePeakDb);
      assert.deepEqual(track.target, cli[i].target);
    });
    assert.deepEqual(cliAlbum.standOut.map((t) => t.file), ["04 Interlude.wav"]);
    assert.deepEqual(summary.tracks.map((t) => t.standOut), [false, false, false, true]);

    // What the page shows is that answer, formatted.
    await session.page.waitForFunction((lufs) => {
      const shown = JSON.parse(document.getElementById("albumFigures").getAttribute("data-figures") || "null");
      return shown && shown.lufs === lufs;
    }, cliAlbum.lufs);
    const tiles = await session.page.$$eval("#albumFigures .album-figure b", (nodes) => nodes.map((n) => n.textContent));
    assert.deepEqual(tiles, [
      fmt(cliAlbum.lufs) + "LUFS", fmt(cliAlbum.lra) + "LU", fmt(cliAlbum.truePeakDb) + "dBTP", fmt(cliAlbum.loudnessSpread) + "LU",
      (cliAlbum.replayGain.albumGain >= 0 ? "+" : "") + fmt(cliAlbum.replayGain.albumGain, 2) + "dB", cliAlbum.replayGain.albumPeak.toFixed(6),
    ]);
    const standOut = await session.page.textContent("#albumStandOut");
    assert.match(standOut, /04 Interlude\.wav/);
    assert.match(standOut, new RegExp(fmt(Math.abs(cliAlbum.standOut[0].difference)) + " LU quieter"));
    const verdict = await session.page.textContent("#albumVerdict b");
    assert.ok(verdict.startsWith("Streaming plays the album at " + (cliAlbum.target.gain >= 0 ? "+" : "") + fmt(cliAlbum.target.gain) + " dB"), verdict);
    assert.equal(await session.page.$$eval("#albumRows .album-row", (rows) => rows.length), 4);

    // Two tracks chosen, another target: the same as the tool for those two files.
    await session.page.uncheck('[data-album-pick="t3"]');
    await session.page.uncheck('[data-album-pick="t4"]');
    await session.page.click("#settingsBtn");
    await session.page.click('.target[data-target="apple"]');
    await session.page.keyboard.press("Escape");
    const pair = reportJson(folder, names.slice(0, 2), "apple");
    const pairAlbum = pair[pair.length - 1].album;
    await session.waitForCall("ins_album", (call) => JSON.stringify(call.params) === JSON.stringify([["t1", "t2"], "apple"]));
    assert.deepEqual((await session.invoke("ins_album", [["t1", "t2"], "apple"])).album, pairAlbum);
    await session.page.waitForFunction((lufs) => {
      const shown = JSON.parse(document.getElementById("albumFigures").getAttribute("data-figures") || "null");
      return shown && shown.lufs === lufs;
    }, pairAlbum.lufs);
    assert.match(await session.page.textContent("#albumScope"), /^2 of 4 tracks chosen/);
    assert.ok((await session.page.textContent("#albumVerdict b")).startsWith("Apple Music plays the album at"));
  });
});

// The figures of a saved report as [key, exact value, shown text], read in Chromium with
// the network off, and what the page asked for besides itself.
async function readReport(browser, file, viewport) {
  const context = await browser.newContext({ offline: true, viewport });
  try {
    const page = await context.newPage();
    const requests = [];
    page.on("request", (request) => requests.push(request.url()));
    const address = pathToFileURL(file).href;
    await page.goto(address, { waitUntil: "load" });
    const figures = await page.$$eval("[data-key]", (nodes) =>
      nodes.map((n) => [n.getAttribute("data-key"), JSON.parse(n.getAttribute("data-value")), n.textContent]));
    const pictures = await page.$$eval("img", (images) => images.map((i) => ({ alt: i.alt, shown: i.complete && i.naturalWidth > 0 })));
    const cards = await page.$$eval(".card", (nodes) => nodes.length);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    return { figures, pictures, cards, overflow, requests: requests.filter((url) => url !== address && !url.startsWith("data:")) };
  } finally {
    await context.close();
  }
}

// A data-key ("album.lufs", "tracks.2.report.stereo.width") in the JSON array the tool printed.
function jsonAt(json, key) {
  const parts = key.split(".");
  let value = parts[0] === "album" ? json[json.length - 1].album : json[Number(parts[1])];
  for (const part of parts[0] === "album" ? parts.slice(1) : parts.slice(2))
    value = value === null || value === undefined ? undefined : value[part];
  return value === undefined ? null : value;
}

function assertFiguresAre(figures, json, what) {
  assert.ok(figures.length > 15, `${what} shows its figures`);
  for (const [key, value, text] of figures) {
    assert.deepEqual(value, jsonAt(json, key), `${what}: ${key}`);
    if (typeof value !== "number") continue;
    // Shown rounded to the places it shows.
    const shown = /([-+]?\d+)(?:\.(\d+))?/.exec(text);
    assert.ok(shown, `${what}: ${key} shows a number, not "${text}"`);
    const places = shown[2] ? shown[2].length : 0;
    assert.ok(Math.abs(Number(shown[0]) - value) <= 0.5 * 10 ** -places + 1e-9, `${what}: ${key} shows ${text} for ${value}`);
  }
}

async function waitForFile(file) {
  for (let i = 0; i < 200 && !fs.existsSync(file); i++) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.ok(fs.existsSync(file), `${file} was written`);
}

test("Save report… writes a self-contained page whose figures are the JSON report's, as corvane-report --html does", async () => {
  await withSession({ viewport: { width: 1440, height: 960 } }, async (session) => {
    const folder = path.join(session.dir, "single");
    const names = ["A Side.flac", "B Side.ogg", "Hidden Track.wav"];
    names.forEach((name, i) => makeTrack(path.join(folder, name), { level: 0.2, tone: 150 + 90 * i, seed: i + 5, gainDb: 14 - 4 * i }));
    await session.send(`add ${folder}`);
    await session.waitForEvent("ins_library", allAnalysed(3), 60000);

    // The album, from its view.
    await session.page.click("#pickerBtn");
    await session.page.click("#albumBtn");
    await session.page.waitForFunction(() => document.getElementById("albumFigures").getAttribute("data-figures") !== "null"
                                             && document.getElementById("albumFigures").hasAttribute("data-figures"));
    const albumFile = path.join(session.dir, "album report.html");
    await session.send(`dialog ${albumFile}`);
    await session.page.click("#albumSave");
    await session.waitForCall("ins_saveReport");
    await waitForFile(albumFile);

    const cliFile = path.join(session.dir, "cli report.html");
    const run = spawnSync(REPORT, ["--json", "--album", "--target", "streaming", "--html", cliFile, ...names], { cwd: folder, encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
    const json = JSON.parse(run.stdout);

    const phone = { width: 390, height: 844 };
    const app = await readReport(session.browser, albumFile, phone);
    const cli = await readReport(session.browser, cliFile, phone);
    assertFiguresAre(app.figures, json, "the saved album report");
    assertFiguresAre(cli.figures, json, "corvane-report --html");
    assert.deepEqual(app.figures.map((f) => f.slice(0, 2)), cli.figures.map((f) => f.slice(0, 2)), "both show the same figures");
    for (const report of [app, cli]) {
      assert.deepEqual(report.requests, [], "nothing is fetched");
      assert.ok(report.overflow <= 0, "no sideways scrolling on a phone");
    }
    assert.deepEqual(app.pictures, [{ alt: "Loudness and true peak of each track", shown: true }]);
    assert.equal(app.cards, 6 * names.length, "the page's verdict cards for every track");
    assert.equal(cli.cards, 0);
    for (const file of [albumFile, cliFile]) assert.ok(!/<script|<link|src="http/i.test(fs.readFileSync(file, "utf8")));

    // One track, from its file menu: its verdicts, score and the page's pictures.
    await session.page.keyboard.press("Escape");
    const trackFile = path.join(session.dir, "track report.html");
    await session.send(`dialog ${trackFile}`);
    await session.page.click("#moreBtn");
    await session.page.click("#menuSave");
    await waitForFile(trackFile);
    const track = await readReport(session.browser, trackFile, phone);
    assertFiguresAre(track.figures, [json[0]], "the saved track report");
    assert.deepEqual(track.pictures, [{ alt: "Waveform", shown: true }, { alt: "Spectrum", shown: true }]);
    assert.equal(track.cards, 6);
    assert.deepEqual(track.requests, []);
    const html = fs.readFileSync(trackFile, "utf8");
    const score = await session.page.evaluate(() => window.__insEngine.current && InsReport.interpret(window.__insEngine.current.report,
      { targetLufs: -14 }).score);
    assert.match(html, new RegExp(`<div class="score"><b>${score}</b>`));
  });
});
