#!/usr/bin/env node
"use strict";
// The Inspect page bridge as the page sees it, in Chromium against the real native side
// (the page harness: InspectSession behind the window's PageServer):
//   - round trip: sequential calls from the page, each awaited before the next (mean,
//     median, 95th percentile, maximum), for ins_getState (its answer plus the
//     ins_transport event it sends) and for harness_burst(0) (the answer alone);
//   - event bursts: harness_burst(n) emits n events from the message thread as fast as
//     it can; how many reach the page, in order, whether the call's answer arrives,
//     and events per second arriving in the page.
//
// Run from the repository root after building the harness and `npm ci`:
//
//   cmake --build build --target inspect-page-harness
//   node bench/bridge-bench.js build [--calls 2000] [--events 1000,20000]
//
// The argument is the build tree; the harness is tests/page/inspect-page-harness in it.
// Unless ALSA_CONFIG_PATH says otherwise, the harness runs with no audio device
// (tests/alsa/no-device.conf): ALSA's null device runs its callback flat out and would
// take a core from the browser. Timing here is reported, never judged: this is not a test.

const fs = require("node:fs");
const path = require("node:path");
const { openSession } = require("../tests/page/browser/session");

function parseArguments(argv) {
  const options = { buildDir: "build", calls: 2000, events: [1000, 20000] };
  const counts = (argument, text) => {
    const values = String(text).split(",").map(Number);
    if (!values.every((value) => Number.isInteger(value) && value >= 1)) {
      throw new Error(`${argument} needs positive whole numbers`);
    }
    return values;
  };
  for (let i = 0; i < argv.length; ++i) {
    const argument = argv[i];
    if (argument === "--calls") {
      options.calls = counts(argument, argv[++i])[0];
    } else if (argument === "--events") {
      options.events = counts(argument, argv[++i]);
    } else if (argument.startsWith("--")) {
      throw new Error(`unknown option ${argument}`);
    } else {
      options.buildDir = argument;
    }
  }
  return options;
}

// Runs in the page: `count` calls one after another, each awaited; milliseconds each.
function roundTrips([name, params, count]) {
  const backend = window.__JUCE__.backend;
  return new Promise((resolve, reject) => {
    const times = [];
    let started = 0;
    let id = "";
    const timer = setInterval(() => {
      if (started && performance.now() - started > 10000) {
        clearInterval(timer);
        reject(new Error(`call ${times.length} got no answer within 10 s`));
      }
    }, 1000);
    const next = () => {
      if (times.length === count) {
        clearInterval(timer);
        backend.removeEventListener(token);
        resolve(times);
        return;
      }
      id = `bench-${times.length}`;
      started = performance.now();
      backend.emitEvent("__juce__invoke", { name, params, resultId: id });
    };
    const token = backend.addEventListener("__juce__complete", (message) => {
      if (!message || message.promiseId !== id) return;
      times.push(performance.now() - started);
      next();
    });
    next();
  });
}

// Runs in the page: one harness_burst(count); counts the ticks that arrive until the
// burst completes and all ticks are in, or nothing has arrived for two seconds.
function burst(count) {
  const backend = window.__JUCE__.backend;
  return new Promise((resolve) => {
    const seen = new Uint8Array(count);
    let received = 0;
    let distinct = 0;
    let inOrder = true;
    let last = -1;
    let lastArrival = 0;
    let completed = null;
    const start = performance.now();

    const tick = backend.addEventListener("harness_tick", (payload) => {
      ++received;
      lastArrival = performance.now();
      if (payload.i !== last + 1) inOrder = false; // also when one went missing
      last = payload.i;
      if (payload.i >= 0 && payload.i < count && !seen[payload.i]) {
        seen[payload.i] = 1;
        ++distinct;
      }
    });
    const done = backend.addEventListener("__juce__complete", (message) => {
      if (message && message.promiseId === "bench-burst") completed = performance.now();
    });

    const poll = setInterval(() => {
      const now = performance.now();
      const quiet = now - Math.max(lastArrival, completed || 0, start) > 2000;
      if ((completed !== null && distinct === count) || quiet) {
        clearInterval(poll);
        backend.removeEventListener(tick);
        backend.removeEventListener(done);
        resolve({
          received,
          distinct,
          inOrder,
          completedMs: completed === null ? null : completed - start,
          lastArrivalMs: lastArrival ? lastArrival - start : null,
        });
      }
    }, 20);

    backend.emitEvent("__juce__invoke", { name: "harness_burst", params: [count], resultId: "bench-burst" });
  });
}

function percentile(sorted, fraction) {
  const index = Math.min(sorted.length - 1, Math.max(0, Math.ceil(fraction * sorted.length) - 1));
  return sorted[index];
}

function summary(label, times) {
  const sorted = [...times].sort((a, b) => a - b);
  const mean = sorted.reduce((sum, t) => sum + t, 0) / sorted.length;
  const figures = [mean, percentile(sorted, 0.5), percentile(sorted, 0.95), sorted[sorted.length - 1]];
  return `  ${label.padEnd(40)}${figures.map((value) => value.toFixed(3).padStart(10)).join("")}`;
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const harness = path.resolve(options.buildDir, "tests", "page", "inspect-page-harness");
  if (!fs.existsSync(harness)) {
    throw new Error(`no harness at ${harness}: build the inspect-page-harness target in ${options.buildDir}`);
  }
  process.env.CORVANE_INSPECT_HARNESS = harness;
  process.env.ALSA_CONFIG_PATH ||= path.join(__dirname, "..", "tests", "alsa", "no-device.conf");

  const session = await openSession({ viewport: { width: 1280, height: 800 }, timeout: 30000 });
  try {
    const page = session.page;

    // Warm-up: the first calls pay for connections and the page's own start-up work.
    await page.evaluate(roundTrips, ["ins_getState", [], 100]);
    const stateTimes = await page.evaluate(roundTrips, ["ins_getState", [], options.calls]);
    const bareTimes = await page.evaluate(roundTrips, ["harness_burst", [0], options.calls]);

    const bursts = [];
    for (const count of options.events) {
      // A burst that cost the page its event stream leaves it reconnecting: the next
      // call goes out once the stream is back.
      await session.invoke("harness_burst", [0], 15000);
      bursts.push({ count, ...(await page.evaluate(burst, count)) });
    }

    console.log(`Inspect page bridge in Chromium ${session.browser.version()}, harness ${path.relative(process.cwd(), harness)}`);
    console.log(`ALSA configuration: ${path.relative(process.cwd(), process.env.ALSA_CONFIG_PATH)}`);
    console.log("");
    console.log(`round trip, ${options.calls} sequential calls         mean    median       p95       max (ms)`);
    console.log(summary("ins_getState (answer + ins_transport)", stateTimes));
    console.log(summary("harness_burst(0) (answer only)", bareTimes));
    console.log("");
    console.log("event burst, harness_burst(n)        arrived  in order   completion    events/s in page");
    for (const result of bursts) {
      const seconds = (result.lastArrivalMs || 0) / 1000;
      console.log(
        `  ${String(result.count).padEnd(12)}` +
          `${`${result.distinct}/${result.count}`.padStart(22)}` +
          `${(result.received === 0 ? "—" : result.inOrder ? "yes" : "no").padStart(10)}` +
          `${(result.completedMs === null ? "never" : `${result.completedMs.toFixed(1)} ms`).padStart(13)}` +
          `${(seconds > 0 ? Math.round(result.received / seconds).toLocaleString("en") : "—").padStart(20)}`,
      );
    }
  } finally {
    await session.close();
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
