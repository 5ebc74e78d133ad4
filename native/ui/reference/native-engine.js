// Corvane Reference's engine inside the plug-in: the cr_ native functions as promises,
// and the cr_frames and cr_state events the editor sends about 30 times a second.
// Defines the global CorvaneReferenceEngine.
(function (global) {
  "use strict";

  var backend = global.__JUCE__ && global.__JUCE__.backend;
  if (!backend) {
    console.log("[CorvaneReference] JUCE backend missing");
    return;
  }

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
      backend.emitEvent("__juce__invoke", { name: name, params: params || [], resultId: id });
    });
  }

  global.CorvaneNative = true;
  global.CorvaneReferenceEngine = {
    call: call,
    on: function (name, handler) {
      return backend.addEventListener(name, handler);
    }
  };
})(window);
