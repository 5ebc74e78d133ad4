// Corvane Inspect's engine inside the application: the track library, analysis and
// playback live natively and are reached through named native functions (answered
// through a promise) and named native events. Published as the global InsEngine.
(function (global) {
  "use strict";

  var backend = global.__JUCE__ && global.__JUCE__.backend;
  if (!backend) {
    console.log("[CorvaneInspect] JUCE backend missing");
    return;
  }

  var TRACK_FIELDS = ["id", "name", "title", "format", "sampleRate", "channels", "duration",
                      "status", "progress", "stage", "error"];

  function nowMs() {
    return global.performance && performance.now ? performance.now() : Date.now();
  }

  function finiteOr(value, fallback) {
    return typeof value === "number" && isFinite(value) ? value : fallback;
  }

  function copyTrackFields(track, source) {
    TRACK_FIELDS.forEach(function (key) {
      track[key] = source[key] === undefined ? null : source[key];
    });
  }

  function InsNativeEngine() {
    var self = this;

    this.kind = "native";
    this.canReveal = true;
    this.canOpenDialog = true;
    this.tracks = [];
    this.currentId = "";
    this.playing = false;

    this._backend = backend;
    this._listeners = {};
    this._pendingCalls = new Map();
    this._pendingAnalyses = new Map(); // track id -> [resolve]
    this._nextCallId = 0;
    this._reportedPosition = 0;
    this._reportedDuration = null;
    this._reportedAt = nowMs();

    var handlers = {
      __juce__complete: function (message) { self._complete(message); },
      ins_library: function (library) { self._applyLibrary(library); },
      ins_progress: function (track) { self._applyProgress(track); },
      ins_report: function (message) { self._applyReport(message); },
      ins_transport: function (transport) { self._applyTransport(transport); },
      ins_drag: function (over) { self._emit("drag", over === true); },
      ins_visible: function (shown) { self._emit("visibility", shown !== false); },
      ins_error: function (message) { self._emit("error", String(message)); }
    };

    Object.keys(handlers).forEach(function (name) {
      self._backend.addEventListener(name, handlers[name]);
    });

    this._call("ins_getState").then(function (library) { self._applyLibrary(library); });
  }

  var proto = InsNativeEngine.prototype;

  // ----- state read by the controller

  Object.defineProperty(proto, "current", {
    get: function () { return this.track(this.currentId); }
  });

  // The transport's duration once playback has the file; before that (a transport of
  // duration 0 during the first analysis) the track's own, known from its probe.
  Object.defineProperty(proto, "duration", {
    get: function () {
      if (this._reportedDuration !== null && this._reportedDuration > 0)
        return this._reportedDuration;
      var current = this.current;
      return current ? Math.max(0, finiteOr(current.duration, 0)) : 0;
    }
  });

  // While playing, the position runs on from the last report until the next one.
  Object.defineProperty(proto, "position", {
    get: function () {
      if (!this.playing)
        return this._reportedPosition;
      var elapsed = (nowMs() - this._reportedAt) / 1000;
      return Math.min(this.duration, this._reportedPosition + elapsed);
    }
  });

  proto.track = function (id) {
    for (var i = 0; i < this.tracks.length; ++i)
      if (this.tracks[i].id === id)
        return this.tracks[i];
    return null;
  };

  proto.on = function (eventName, handler) {
    (this._listeners[eventName] = this._listeners[eventName] || []).push(handler);
  };

  // ----- actions

  proto.openDialog = function () { return this._call("ins_open"); };
  proto.addFiles = function () { return this._call("ins_open"); };
  proto.openFolderDialog = function () { return this._call("ins_openFolder"); };

  // The album figures of the tracks with these ids (all when the list is empty), judged
  // against a target id: resolves with {album, tracks, waiting}, or null.
  proto.album = function (ids, targetId) { return this._call("ins_album", ids, targetId); };

  // Asks where to save a shared report and writes it: resolves with true once written.
  proto.saveReport = function (request) { return this._call("ins_saveReport", request); };

  proto.analyze = function (id) {
    var self = this;
    var track = this.track(id);
    var result = new Promise(function (resolve) {
      var waiting = self._pendingAnalyses.get(id) || [];
      waiting.push(resolve);
      self._pendingAnalyses.set(id, waiting);
    });

    if (track) {
      track.status = "analyzing";
      track.progress = 0;
      track.stage = "Reading file";
      this._emit("progress", track);
    }

    this._call("ins_analyze", id);
    return result;
  };

  proto.select = function (id) {
    if (id === this.currentId)
      return;
    this.currentId = id;
    this._emit("library");
    this._call("ins_select", id);
  };

  proto.remove = function (id) { return this._call("ins_remove", id); };
  proto.play = function () { return this._call("ins_play", true); };
  proto.pause = function () { return this._call("ins_play", false); };
  proto.toggle = function () { return this.playing ? this.pause() : this.play(); };

  proto.seek = function (seconds) {
    var duration = this.duration;
    if (!(duration > 0))
      return;
    var target = Math.min(duration, Math.max(0, finiteOr(seconds, 0)));
    this._reportedPosition = target;
    this._reportedAt = nowMs();
    this._emit("transport");
    this._call("ins_seek", target);
  };

  proto.setVolume = function (volume) {
    return this._call("ins_volume", Math.min(1, Math.max(0, finiteOr(volume, 0))));
  };

  proto.setPlaybackGainDb = function (db) {
    return this._call("ins_gain", finiteOr(db, 0));
  };

  // The page's settings, kept by the application: the ones it had when the page loaded
  // (stored-settings.js), each change stored natively as it is made. The same two calls
  // as the browser's local storage, which the web view does not keep.
  proto._storedSettings = function () {
    if (!this._settings) {
      var loaded = global.__corvaneInspectSettings;
      this._settings = loaded && typeof loaded === "object" ? Object.assign({}, loaded) : {};
    }
    return this._settings;
  };

  Object.defineProperty(proto, "settings", {
    get: function () {
      var self = this;
      return {
        getItem: function (name) {
          var stored = self._storedSettings();
          return Object.prototype.hasOwnProperty.call(stored, name) ? String(stored[name]) : null;
        },
        setItem: function (name, value) {
          self._storedSettings()[name] = String(value);
          self._call("ins_setSetting", String(name), String(value));
        }
      };
    }
  });

  proto.reveal = function (id) { return this._call("ins_reveal", id); };
  proto.openUrl = function (url) { return this._call("ins_openUrl", url); };

  // ----- bridge

  proto._call = function (name) {
    var params = Array.prototype.slice.call(arguments, 1);
    var self = this;
    return new Promise(function (resolve) {
      var id = self._nextCallId++;
      self._pendingCalls.set(id, resolve);
      self._backend.emitEvent("__juce__invoke", { name: name, params: params, resultId: id });
    });
  };

  proto._complete = function (message) {
    if (!message || !this._pendingCalls.has(message.promiseId))
      return;
    var resolve = this._pendingCalls.get(message.promiseId);
    this._pendingCalls.delete(message.promiseId);
    resolve(message.result);
  };

  proto._emit = function (eventName, value) {
    (this._listeners[eventName] || []).forEach(function (handler) {
      try {
        handler(value);
      } catch (error) {
        console.error(error);
      }
    });
  };

  proto._settleAnalyses = function (id, report) {
    var waiting = this._pendingAnalyses.get(id);
    if (!waiting)
      return;
    this._pendingAnalyses.delete(id);
    waiting.forEach(function (resolve) { resolve(report); });
  };

  // ----- native events

  proto._applyLibrary = function (library) {
    if (!library || !Array.isArray(library.tracks))
      return;

    var self = this;
    var known = new Map(this.tracks.map(function (track) { return [track.id, track]; }));
    var next = [];

    library.tracks.forEach(function (source) {
      if (!source || typeof source.id !== "string" || source.id === "")
        return;
      var track = known.get(source.id);
      if (track) {
        known.delete(source.id);
      } else {
        track = { report: null, artworkUrl: null };
        self._fetchArtwork(track, source.id);
      }
      copyTrackFields(track, source);
      if (source.hasReport === false)
        track.report = null;
      next.push(track);
    });

    // Tracks that went away: free their covers, and an analysis waiting on one of them
    // will never finish.
    known.forEach(function (gone) {
      if (gone.artworkUrl)
        URL.revokeObjectURL(gone.artworkUrl);
      gone.artworkUrl = null;
      self._settleAnalyses(gone.id, null);
    });

    this.tracks = next;
    this.currentId = typeof library.currentId === "string" ? library.currentId : "";
    this._emit("library");
  };

  proto._applyProgress = function (source) {
    var track = source && this.track(source.id);
    if (!track)
      return;
    copyTrackFields(track, source);
    this._emit("progress", track);
    if (track.status === "error")
      this._settleAnalyses(track.id, null);
  };

  proto._applyReport = function (message) {
    var track = message && this.track(message.id);
    if (!track)
      return;
    track.report = message.report || null;
    track.status = "analyzed";
    this._settleAnalyses(track.id, track.report);
  };

  proto._applyTransport = function (transport) {
    if (!transport)
      return;
    var wasPlaying = this.playing;
    this.playing = transport.playing === true;
    this._reportedPosition = Math.max(0, finiteOr(transport.position, 0));
    this._reportedDuration = typeof transport.duration === "number" && isFinite(transport.duration)
                             ? transport.duration : null;
    this._reportedAt = nowMs();
    if (this.playing !== wasPlaying || !this.playing)
      this._emit("transport");
  };

  proto._fetchArtwork = function (track, id) {
    var self = this;
    var reader = global.InsArtwork;
    if (!reader || typeof fetch !== "function")
      return;

    fetch("/__head/" + encodeURIComponent(id), { credentials: "same-origin" })
      .then(function (response) { return response.ok ? response.arrayBuffer() : null; })
      .then(function (head) {
        if (!head || self.track(id) !== track)
          return;
        var artwork = reader.parse(new Uint8Array(head)).artwork;
        if (!artwork)
          return;
        track.artworkUrl = URL.createObjectURL(new Blob([artwork.bytes], { type: artwork.mime }));
        self._emit("library");
      })
      .catch(function () { /* no cover: the page draws one */ });
  };

  global.InsNativeEngine = InsNativeEngine;
  global.InsEngine = InsNativeEngine;
})(window);
