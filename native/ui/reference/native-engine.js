// Corvane Reference's engine inside the plug-in: the page's view of the processor. State
// reports arrive as cr_state and both analysers' frames as cr_frames, about 30 times a
// second; the page acts through the cr_ native functions, each answered once through
// __juce__complete. In the page it defines CRAudioEngine = { ReferenceEngine, FFT_SIZE };
// under Node it exports its pieces for the tests instead.
//
// Every value from the bridge is checked here, so the page never meets a missing, null,
// wrong-typed or non-finite number it did not expect: missing loudness and peaks become
// NaN (shown as "--"), malformed lists become null (not drawn).
(function (global) {
  "use strict";

  var FFT_SIZE = 4096;
  var VIEWS = ["spectrum", "waveform", "both"];
  var MODES = ["stereo", "mono", "dim"];
  var MODE_VALUES = { stereo: 0, mono: 1, dim: 2 };
  // A setting the page has just changed wins over state reports that were built before
  // the change reached the processor, until a report agrees or this time has passed.
  var LOCAL_HOLD_MS = 400;
  var MIN_SPECTRUM = 16;

  function isNum(v) {
    return typeof v === "number" && isFinite(v);
  }

  function numOr(v, fallback) {
    return isNum(v) ? v : fallback;
  }

  function isObject(v) {
    return v !== null && typeof v === "object" && !Array.isArray(v);
  }

  function textOr(v, fallback) {
    return typeof v === "string" ? v : fallback;
  }

  // A bands object with NaN for any band that is not a finite number; null without one.
  function bandsOf(value) {
    if (!isObject(value)) return null;
    return { low: numOr(value.low, NaN), mid: numOr(value.mid, NaN), high: numOr(value.high, NaN) };
  }

  // Numbers as a Float32Array; null when the value is not an array, is shorter than
  // minLength, has an odd length where pairs are expected, or holds anything but finite
  // numbers.
  function floatsOf(value, minLength, pairs) {
    if (!Array.isArray(value) || value.length < minLength || (pairs && value.length % 2 !== 0)) return null;
    var out = new Float32Array(value.length);
    for (var i = 0; i < value.length; i++) {
      if (!isNum(value[i])) return null;
      out[i] = value[i];
    }
    return out;
  }

  // One analyser frame as the page reads it, or null.
  function normaliseFrame(frame) {
    if (!isObject(frame)) return null;
    var binHz = numOr(frame.binHz, 0);
    return {
      fft: floatsOf(frame.fft, MIN_SPECTRUM, false),
      binHz: binHz > 0 ? binHz : 0,
      peakL: Math.max(0, numOr(frame.peakL, 0)),
      peakR: Math.max(0, numOr(frame.peakR, 0)),
      width: numOr(frame.width, NaN),
      bands: bandsOf(frame.bands),
      silent: frame.silent === true
    };
  }

  function normaliseFrames(message) {
    var m = isObject(message) ? message : {};
    return { A: normaliseFrame(m.A), B: normaliseFrame(m.B) };
  }

  // A reference's whole-file analysis from a load answer or a state report.
  function analysisOf(lufs, truePeakDb, bands, width, waveform, duration) {
    return {
      lufs: numOr(lufs, NaN),
      truePeakDb: numOr(truePeakDb, NaN),
      bands: bandsOf(bands),
      width: numOr(width, NaN),
      waveform: floatsOf(waveform, 2, true),
      duration: duration
    };
  }

  // The full state record from one cr_state report (or a cr_getState answer).
  function normaliseState(message) {
    var m = isObject(message) ? message : {};
    var trimDb = numOr(m.trimDb, 0);
    var duration = Math.max(0, numOr(m.duration, 0));
    var hasB = m.hasB === true;
    var g = isObject(m.gains) ? m.gains : {};
    var ui = isObject(m.ui) ? m.ui : null;
    var trackName = textOr(m.trackName, "");
    return {
      playing: m.playing === true,
      position: Math.max(0, numOr(m.position, 0)),
      timeline: m.timeline === true,
      offsetMs: numOr(m.offsetMs, 0),
      duration: duration,
      active: m.active === "B" ? "B" : "A",
      levelMatch: m.levelMatch === true,
      trimDb: trimDb,
      mode: MODES.indexOf(m.mode) >= 0 ? m.mode : "stereo",
      smoothing: Math.min(1, Math.max(0, numOr(m.smoothing, 0.5))),
      canControlTransport: m.canControlTransport === true,
      hostMix: {
        title: trackName !== "" ? trackName : "Your Mix",
        analysis: { lufs: numOr(m.lufsA, NaN), truePeakDb: numOr(m.peakA, NaN), bands: null, width: 0, waveform: null }
      },
      sourceB: {
        name: textOr(m.refName, ""),
        present: hasB,
        analysis: hasB ? analysisOf(m.lufsB, m.truePeakB, m.bandsB, m.widthB, m.waveformB, duration) : null
      },
      refPath: textOr(m.refPath, ""),
      // The project's reference that could not be restored: its name and why.
      unavailable: isObject(m.unavailable) && typeof m.unavailable.path === "string" && m.unavailable.path !== ""
        ? { path: m.unavailable.path, name: textOr(m.unavailable.name, m.unavailable.path), reason: textOr(m.unavailable.reason, "") }
        : null,
      gains: {
        A: numOr(g.A, 0),
        B: numOr(g.B, trimDb),
        matchA: numOr(g.matchA, 0),
        matchB: numOr(g.matchB, 0),
        target: numOr(g.target, null),
        waiting: g.waiting === true
      },
      ui: ui ? { view: VIEWS.indexOf(ui.view) >= 0 ? ui.view : null,
                 compare: typeof ui.compare === "boolean" ? ui.compare : null } : null,
      ended: m.ended === true
    };
  }

  function sameFloats(a, b) {
    if (!a || !b || a.length !== b.length) return false;
    for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  // The page's entry for a successful load answer.
  function entryFromAnswer(answer) {
    var duration = Math.max(0, numOr(answer.duration, 0));
    return {
      path: textOr(answer.path, ""),
      name: textOr(answer.name, ""),
      duration: duration,
      analysis: analysisOf(answer.lufs, answer.truePeakDb, answer.bands, answer.width, answer.waveform, duration),
      endsEarly: answer.endsEarly === true
    };
  }

  // Why a load answer is not a reference: its error text, or "cancelled" for a dialog the
  // user closed (or no usable answer at all).
  function loadError(answer) {
    var usable = isObject(answer);
    var text = usable && typeof answer.error === "string" && answer.error !== "" ? answer.error : "cancelled";
    var error = new Error(text);
    error.cancelled = !usable || answer.cancelled === true;
    return error;
  }

  // The engine class over one bridge backend. Calls share one id counter and one table of
  // waiting calls, however many engines are made. clock() gives milliseconds.
  function engineClassFor(backend, clock) {
    var now = typeof clock === "function" ? clock : function () { return Date.now(); };
    var nextId = 0;
    var waiting = new Map();

    backend.addEventListener("__juce__complete", function (message) {
      if (!isObject(message) || !waiting.has(message.promiseId)) return;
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

    function ReferenceEngine() {
      var self = this;
      this.onState = null;
      this.onEnded = null;
      this.frames = { A: null, B: null };
      this._held = {};
      this._take(normaliseState(null));

      backend.addEventListener("cr_state", function (message) { self._applyState(message); });
      backend.addEventListener("cr_frames", function (message) { self.frames = normaliseFrames(message); });
      call("cr_getState", []).then(function (message) { self._applyState(message); });
    }

    var proto = ReferenceEngine.prototype;

    proto._take = function (s) {
      this.playing = s.playing;
      this.position = s.position;
      this.timeline = s.timeline;
      this.offsetMs = s.offsetMs;
      this.duration = s.duration;
      this.active = s.active;
      this.levelMatch = s.levelMatch;
      this.trimDb = s.trimDb;
      this.mode = s.mode;
      this.smoothing = s.smoothing;
      this.canControlTransport = s.canControlTransport;
      this.hostMix = s.hostMix;
      this.sourceB = s.sourceB;
      this.refPath = s.refPath;
      this.unavailable = s.unavailable;
      this._gains = s.gains;
      this.ui = s.ui;
    };

    proto._hold = function (key, value) {
      this._held[key] = { value: value, until: now() + LOCAL_HOLD_MS };
    };

    proto._applyState = function (message) {
      if (!isObject(message)) return;
      var s = normaliseState(message);
      // Every report carries the reference's overview: an unchanged one stays the same
      // array, so the page knows it need not draw it again.
      var before = this.sourceB.analysis, after = s.sourceB.analysis;
      if (before && after && sameFloats(before.waveform, after.waveform)) after.waveform = before.waveform;
      var t = now();
      for (var key in this._held) {
        var held = this._held[key];
        if (s[key] === held.value || t > held.until) delete this._held[key];
        else s[key] = held.value;
      }
      this._take(s);
      if (typeof this.onState === "function") this.onState(this.state());
      if (s.ended && typeof this.onEnded === "function") this.onEnded();
    };

    proto.load = function (file, onProgress, slot) {
      if (slot === "A") return Promise.reject(new Error("Your Mix is the host input in the plugin"));
      var progress = typeof onProgress === "function" ? onProgress : function () {};
      progress(0.05, "Choose a file");
      var path = typeof file === "string" ? file : file && typeof file.path === "string" ? file.path : "";
      return call("cr_loadReference", [path]).then(function (answer) {
        if (!isObject(answer) || answer.ok !== true) throw loadError(answer);
        progress(1, "Done");
        return entryFromAnswer(answer);
      });
    };

    proto.assign = function (slot, entry) {
      if (slot !== "B") return Promise.resolve(false);
      return call("cr_assignReference", [entry && typeof entry.path === "string" ? entry.path : ""]);
    };

    proto.clear = function (slot) {
      return this.assign(slot, null);
    };

    // The references the page still lists: the plug-in frees the others' audio.
    proto.keep = function (entries) {
      var paths = (Array.isArray(entries) ? entries : []).filter(function (entry) {
        return entry && typeof entry.path === "string";
      }).map(function (entry) { return entry.path; });
      return call("cr_keepReferences", [paths]);
    };

    proto.has = function (slot) {
      return slot === "A" ? true : this.sourceB.present;
    };

    proto.hasAudio = function () {
      return true;
    };

    proto.play = function () {
      return call("cr_transport", [true]);
    };

    proto.pause = function () {
      return call("cr_transport", [false]);
    };

    proto.toggle = function () {
      return this.playing ? this.pause() : this.play();
    };

    proto.seek = function (seconds) {
      return call("cr_seek", [Math.max(0, numOr(seconds, 0))]);
    };

    // Where B starts on the host timeline, in milliseconds; answered with the offset the
    // plug-in took (clamped, or unchanged for a value that is not a number).
    proto.setOffset = function (ms) {
      var offset = numOr(ms, this.offsetMs);
      this.offsetMs = offset;
      this._hold("offsetMs", offset);
      return call("cr_setOffset", [offset]);
    };

    proto.setSource = function (k) {
      var source = k === "B" ? "B" : "A";
      if (source === this.active) return;
      this.active = source;
      this._hold("active", source);
      call("cr_setParam", ["source", source === "B" ? 1 : 0]);
    };

    proto.setMode = function (m) {
      var mode = MODES.indexOf(m) >= 0 ? m : "stereo";
      this.mode = mode;
      this._hold("mode", mode);
      call("cr_setParam", ["mode", MODE_VALUES[mode]]);
    };

    proto.setLevelMatch = function (on) {
      this.levelMatch = !!on;
      this._hold("levelMatch", !!on);
      call("cr_setParam", ["levelMatch", on ? 1 : 0]);
    };

    proto.setTrimDb = function (db) {
      call("cr_setParam", ["trim", numOr(db, 0)]);
    };

    proto.setSmoothing = function (v) {
      call("cr_setParam", ["smoothing", Math.min(1, Math.max(0, numOr(v, 0.5)))]);
    };

    proto.setUiState = function (key, value) {
      call("cr_setUi", [key, value]);
    };

    proto.openUrl = function (url) {
      return call("cr_openUrl", [url]);
    };

    proto.resetLoudness = function () {
      return call("cr_resetLoudness", []);
    };

    proto.gains = function () {
      var g = this._gains;
      return { A: g.A, B: g.B, matchA: g.matchA, matchB: g.matchB, target: g.target, waiting: g.waiting };
    };

    proto.frame = function (k) {
      return k === "B" ? this.frames.B : this.frames.A;
    };

    proto.state = function () {
      return { playing: this.playing, position: this.position, duration: this.duration, active: this.active,
               hasA: true, hasB: this.sourceB.present, gains: this.gains(), ui: this.ui };
    };

    return ReferenceEngine;
  }

  if (typeof module === "object" && module && module.exports) {
    module.exports = { normaliseState: normaliseState, normaliseFrame: normaliseFrame, normaliseFrames: normaliseFrames,
                       entryFromAnswer: entryFromAnswer, engineClassFor: engineClassFor, FFT_SIZE: FFT_SIZE,
                       LOCAL_HOLD_MS: LOCAL_HOLD_MS };
    return;
  }

  global.CorvaneNative = true;

  var backend = global.__JUCE__ && global.__JUCE__.backend;
  if (!backend) {
    console.log("[CorvaneReference] JUCE backend missing");
    return;
  }

  global.CRAudioEngine = { ReferenceEngine: engineClassFor(backend), FFT_SIZE: FFT_SIZE };
})(typeof window !== "undefined" ? window : this);
