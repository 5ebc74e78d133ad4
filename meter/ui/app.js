// Development view of Corvane Meter: the live numbers and the smoothed spectrum, enough to
// exercise the plug-in's editor and bridge.
(function () {
  "use strict";

  var engine = window.CorvaneMeterEngine;
  var READOUTS = [
    ["M", "Momentary", " LUFS"], ["S", "Short-term", " LUFS"], ["I", "Integrated", " LUFS"],
    ["lra", "Range", " LU"], ["tpMax", "True peak max", " dBTP"],
    ["peakL", "Peak L", " dBFS"], ["peakR", "Peak R", " dBFS"], ["rmsL", "RMS L", " dBFS"],
    ["rmsR", "RMS R", " dBFS"], ["corr", "Correlation", ""], ["width", "Width", ""],
    ["balance", "Balance", " dB"], ["maxM", "Max momentary", " LUFS"], ["maxS", "Max short-term", " LUFS"],
    ["measured", "Measured", " s"]
  ];

  var outputs = {};
  var container = document.getElementById("readouts");
  READOUTS.forEach(function (entry) {
    var box = document.createElement("div");
    box.className = "readout";
    var label = document.createElement("span");
    label.textContent = entry[1];
    var output = document.createElement("output");
    output.id = "value-" + entry[0];
    output.textContent = "\u2013";
    box.appendChild(label);
    box.appendChild(output);
    container.appendChild(box);
    outputs[entry[0]] = { element: output, unit: entry[2] };
  });

  var statusText = document.getElementById("status");
  var canvas = document.getElementById("spectrum");
  var context = canvas.getContext("2d");
  var resolution = document.getElementById("resolution");
  var autoReset = document.getElementById("autoReset");
  var frames = 0;

  function show(frame) {
    frames += 1;
    READOUTS.forEach(function (entry) {
      var value = frame[entry[0]];
      var out = outputs[entry[0]];
      out.element.textContent = typeof value === "number" && isFinite(value)
        ? value.toFixed(entry[0] === "measured" ? 1 : 2) + out.unit : "\u2013";
    });
    statusText.textContent = (frame.playing ? "Measuring" : "Stopped") + " \u00b7 frame " + frames;
    drawSpectrum(Array.isArray(frame.spec) ? frame.spec : []);
  }

  function drawSpectrum(spec) {
    var w = canvas.width, h = canvas.height;
    context.clearRect(0, 0, w, h);
    if (spec.length < 2)
      return;
    context.strokeStyle = "#c9b6ff";
    context.lineWidth = 2;
    context.beginPath();
    spec.forEach(function (db, i) {
      var level = typeof db === "number" && isFinite(db) ? db : -120;
      var x = i / (spec.length - 1) * w;
      var y = Math.min(h, Math.max(0, -level / 120 * h));
      if (i === 0) context.moveTo(x, y); else context.lineTo(x, y);
    });
    context.stroke();
  }

  function applyState(state) {
    var ui = state && state.ui;
    if (!ui)
      return;
    if (typeof ui.resolution === "string")
      resolution.value = ui.resolution;
    autoReset.checked = ui.autoReset !== false;
  }

  if (!engine)
    return;

  engine.on("frame", show);
  engine.on("state", applyState);
  engine.getState().then(applyState);

  document.getElementById("reset").addEventListener("click", function () { engine.reset(); });
  resolution.addEventListener("change", function () { engine.set("resolution", resolution.value); });
  autoReset.addEventListener("change", function () { engine.set("autoReset", autoReset.checked); });
})();
