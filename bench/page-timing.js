"use strict";
// What the page benchmarks share: their command line (a build folder and --seconds) and
// Chromium's own account of main-thread work (script, style, layout, paint recording).

function parseArguments(argv, defaultSeconds) {
  const options = { buildDir: "build", seconds: defaultSeconds };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === "--seconds") options.seconds = Number(argv[++i]);
    else options.buildDir = argv[i];
  }
  if (!(options.seconds > 0)) throw new Error("--seconds needs a positive number");
  return options;
}

// Seconds of main-thread task time so far, from a CDP session with Performance enabled.
async function mainThreadSeconds(cdp) {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((metric) => metric.name === "TaskDuration").value;
}

module.exports = { parseArguments, mainThreadSeconds };
