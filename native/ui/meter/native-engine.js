// Corvane Meter's engine inside the plug-in. Measurements arrive as cm_frame events about
// 30 times a second, settings and the host's play state as cm_state; the page calls the
// cm_ native functions, each answered once through __juce__complete. Defines the global
// class CorvaneMeterEngine; under Node it exports its pieces for the tests instead.
(function (global) {
  "use strict";

  var DEFAULT_UI = { target: "streaming", view: "spectrum", hold: true, average: true, range: "full",
                     resolution: "oct3", slope: 0, autoReset: true, loudnessScale: "full", units: "lufs" };

  // Meter values the page shows as "–" when missing; anything but a finite number is null.
  // A missing loudness range (nothing above the gates yet) is nothing, not 0 LU.
  var NULLABLE = ["M", "S", "I", "lra", "lraLow", "lraHigh", "maxM", "maxS", "tpL", "tpR", "tpMax", "spMax", "peakL",
                  "peakR", "rmsL", "rmsR", "corr"];
  // Values that read as 0 when missing.
  var ZERO_DEFAULT = ["width", "balance", "measured"];

  function isNum(v) {
    return typeof v === "number" && isFinite(v);
  }

  function defaultState() {
    var state = {};
    Object.keys(DEFAULT_UI).forEach(function (key) { state[key] = DEFAULT_UI[key]; });
    state.playing = false;
    state.demo = false;
    return state;
  }

  function copy(state) {
    var out = {};
    Object.keys(state).forEach(function (key) { out[key] = state[key]; });
    return out;
  }

  // The frame as the page reads it: spectra, gonio and history as received, meter values
  // as numbers or null, flags as booleans.
  function normaliseFrame(frame) {
    var source = frame && typeof frame === "object" ? frame : {};
    var out = { spec: source.spec, avg: source.avg, bands: source.bands };
    NULLABLE.forEach(function (key) { out[key] = isNum(source[key]) ? source[key] : null; });
    ZERO_DEFAULT.forEach(function (key) { out[key] = isNum(source[key]) ? source[key] : 0; });
    out.gonio = Array.isArray(source.gonio) ? source.gonio : [];
    out.silent = !!source.silent;
    out.stereo = source.stereo !== false;
    out.playing = !!source.playing;
    if ("hist" in source) out.hist = source.hist;
    if ("histSpan" in source) out.histSpan = source.histSpan;
    return out;
  }

  // Merges a state object ({ ui, playing }) into a copy of the state.
  function mergeState(state, message) {
    var next = copy(state);
    var ui = message && typeof message === "object" ? message.ui : null;
    if (ui && typeof ui === "object" && !Array.isArray(ui)) {
      Object.keys(ui).forEach(function (key) {
        if (key !== "__proto__") next[key] = ui[key];
      });
    }
    next.playing = !!(message && message.playing);
    next.demo = false;
    return next;
  }

  // The engine class over one bridge backend. Calls share one id counter and one table
  // of waiting calls, however many engines are made.
  function engineClassFor(backend) {
    var nextId = 0;
    var waiting = new Map();

    backend.addEventListener("__juce__complete", function (message) {
      if (!message || typeof message !== "object" || !waiting.has(message.promiseId))
        return;
      var resolve = waiting.get(message.promiseId);
      waiting.delete(message.promiseId);
      resolve(message.result);
    });

    function call(name, params) {
      return new Promise(function (resolve) {
        var id = nextId++;
        waiting.set(id, resolve);
        backend.emitEvent("__juce__invoke", { name: name, params: params, resultId: id });
      });
    }

    function CorvaneMeterEngine() {
      var self = this;
      this.native = true;
      this.onFrame = null;
      this.onState = null;
      this._s = defaultState();

      backend.addEventListener("cm_state", function (message) { self._applyState(message); });
      backend.addEventListener("cm_frame", function (frame) { self._receiveFrame(frame); });
      call("cm_getState", []).then(function (message) { self._applyState(message); });
    }

    CorvaneMeterEngine.prototype.state = function () {
      return copy(this._s);
    };

    CorvaneMeterEngine.prototype.set = function (key, value) {
      if (key === "__proto__")
        return;
      this._s[key] = value;
      call("cm_set", [key, value]);
      this._fireState();
    };

    CorvaneMeterEngine.prototype.reset = function () {
      return call("cm_reset", []);
    };

    CorvaneMeterEngine.prototype.openUrl = function (url) {
      return call("cm_openUrl", [url]);
    };

    CorvaneMeterEngine.prototype._fireState = function () {
      if (typeof this.onState === "function")
        this.onState(this.state());
    };

    CorvaneMeterEngine.prototype._applyState = function (message) {
      if (!message || typeof message !== "object")
        return;
      var before = JSON.stringify(this._s);
      this._s = mergeState(this._s, message);
      if (JSON.stringify(this._s) !== before)
        this._fireState();
    };

    CorvaneMeterEngine.prototype._receiveFrame = function (frame) {
      if (typeof this.onFrame !== "function" || !frame || typeof frame !== "object")
        return;
      if ("playing" in frame && !!frame.playing !== this._s.playing) {
        this._s.playing = !!frame.playing;
        this._fireState();
      }
      this.onFrame(normaliseFrame(frame));
    };

    return CorvaneMeterEngine;
  }

  if (typeof module === "object" && module && module.exports) {
    module.exports = { normaliseFrame: normaliseFrame, mergeState: mergeState, defaultState: defaultState,
                       engineClassFor: engineClassFor, DEFAULT_UI: DEFAULT_UI };
    return;
  }

  global.CorvaneNative = true;

  var backend = global.__JUCE__ && global.__JUCE__.backend;
  if (!backend) {
    console.log("[CorvaneMeter] JUCE backend missing");
    return;
  }

  global.CorvaneMeterEngine = engineClassFor(backend);
})(typeof window !== "undefined" ? window : this);
