// Corvane Meter's engine inside the plug-in: measurements arrive as cm_frame events about
// 30 times a second, settings and transport as cm_state; the page calls the cm_ native
// functions through a promise. Published as the global CorvaneMeterEngine.
(function (global) {
  "use strict";

  global.CorvaneNative = true;

  var backend = global.__JUCE__ && global.__JUCE__.backend;
  if (!backend) {
    console.log("[CorvaneMeter] JUCE backend missing");
    return;
  }

  var nextId = 0;
  var pending = new Map();
  var listeners = { frame: [], state: [] };

  backend.addEventListener("__juce__complete", function (message) {
    if (!message || !pending.has(message.promiseId))
      return;
    var resolve = pending.get(message.promiseId);
    pending.delete(message.promiseId);
    resolve(message.result);
  });

  function emit(kind, payload) {
    listeners[kind].forEach(function (listener) {
      try {
        listener(payload);
      } catch (error) {
        console.error("[CorvaneMeter] listener failed", error);
      }
    });
  }

  backend.addEventListener("cm_frame", function (frame) {
    if (frame && typeof frame === "object")
      emit("frame", frame);
  });

  backend.addEventListener("cm_state", function (state) {
    if (state && typeof state === "object")
      emit("state", state);
  });

  function call(name) {
    var params = Array.prototype.slice.call(arguments, 1);
    return new Promise(function (resolve) {
      var id = nextId++;
      pending.set(id, resolve);
      backend.emitEvent("__juce__invoke", { name: name, params: params, resultId: id });
    });
  }

  global.CorvaneMeterEngine = {
    kind: "native",
    on: function (kind, listener) {
      if (listeners[kind])
        listeners[kind].push(listener);
    },
    getState: function () { return call("cm_getState"); },
    set: function (key, value) { return call("cm_set", key, value); },
    reset: function () { return call("cm_reset"); },
    openUrl: function (url) { return call("cm_openUrl", url); }
  };
})(typeof window !== "undefined" ? window : globalThis);
