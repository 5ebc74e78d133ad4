// Corvane Inspect's bridge to the native side: named native functions that answer
// through a promise, and named native events.
(function (global) {
  "use strict";

  global.CorvaneNative = true;

  var backend = global.__JUCE__ && global.__JUCE__.backend;
  if (!backend) {
    console.log("[CorvaneInspect] JUCE backend missing");
    return;
  }

  var nextId = 0;
  var pending = new Map();

  backend.addEventListener("__juce__complete", function (message) {
    if (!message || !pending.has(message.promiseId)) return;
    var resolve = pending.get(message.promiseId);
    pending.delete(message.promiseId);
    resolve(message.result);
  });

  function call(name) {
    var params = Array.prototype.slice.call(arguments, 1);
    return new Promise(function (resolve) {
      var id = nextId++;
      pending.set(id, resolve);
      backend.emitEvent("__juce__invoke", { name: name, params: params, resultId: id });
    });
  }

  global.InsNativeBridge = {
    call: call,
    on: function (eventName, handler) { return backend.addEventListener(eventName, handler); },
    off: function (token) { backend.removeEventListener(token); },
    openUrl: function (url) { return call("ins_openUrl", url); }
  };
})(window);
