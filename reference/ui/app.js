// A small page over the native engine: load references, switch between the mix (A) and
// the selected reference (B), and show what the plug-in reports.
(function () {
  "use strict";

  var engine = window.CorvaneReferenceEngine;
  if (!engine)
    return;

  var references = []; // { path, name } in the order they were loaded
  var state = null;

  function byId(id) {
    return document.getElementById(id);
  }

  function setText(id, text) {
    var element = byId(id);
    if (element.textContent !== text)
      element.textContent = text;
  }

  function isNumber(value) {
    return typeof value === "number" && isFinite(value);
  }

  function time(seconds) {
    if (!isNumber(seconds) || seconds < 0)
      return "\u2013";
    var whole = Math.floor(seconds);
    var minutes = Math.floor(whole / 60);
    var rest = whole % 60;
    return minutes + ":" + (rest < 10 ? "0" : "") + rest;
  }

  function lufs(value) {
    return isNumber(value) ? value.toFixed(1).replace("-", "\u2212") + " LUFS" : "\u2013";
  }

  function decibels(linear) {
    if (!isNumber(linear) || linear <= 0)
      return "\u2212\u221e";
    return (20 * Math.log10(linear)).toFixed(1).replace("-", "\u2212");
  }

  function peaks(frame) {
    if (!frame || typeof frame !== "object")
      return "\u2013";
    return decibels(frame.peakL) + " / " + decibels(frame.peakR) + " dB";
  }

  function renderReferences() {
    var list = byId("references");
    while (list.firstChild)
      list.removeChild(list.firstChild);
    references.forEach(function (reference) {
      var item = document.createElement("li");
      item.textContent = reference.name;
      item.title = reference.path;
      if (state && state.refPath === reference.path)
        item.className = "current";
      item.addEventListener("click", function () {
        engine.call("cr_assignReference", [reference.path]);
      });
      list.appendChild(item);
    });
  }

  function remember(path, name) {
    if (!path || references.some(function (reference) { return reference.path === path; }))
      return;
    references.push({ path: path, name: name || path });
    renderReferences();
  }

  function renderState(next) {
    if (!next || typeof next !== "object")
      return;
    var changedReference = !state || state.refPath !== next.refPath;
    state = next;
    if (next.hasB)
      remember(next.refPath, next.refName);
    if (changedReference)
      renderReferences();

    byId("source-a").classList.toggle("active", next.active === "A");
    byId("source-b").classList.toggle("active", next.active === "B");
    byId("source-b").disabled = !next.hasB;
    setText("ref-name", next.hasB ? next.refName : "None");
    setText("position", time(next.position));
    setText("duration", next.hasB ? time(next.duration) : "\u2013");
    setText("lufs-a", lufs(next.lufsA));
    setText("lufs-b", next.hasB ? lufs(next.lufsB) : "\u2013");
  }

  function renderFrames(frames) {
    if (!frames || typeof frames !== "object")
      return;
    setText("peaks-a", peaks(frames.A));
    setText("peaks-b", peaks(frames.B));
  }

  byId("load").addEventListener("click", function () {
    setText("message", "");
    engine.call("cr_loadReference", []).then(function (info) {
      if (!info || info.cancelled)
        return;
      if (info.ok)
        remember(info.path, info.name);
      else
        setText("message", info.error || "");
    });
  });
  byId("source-a").addEventListener("click", function () { engine.call("cr_setParam", ["source", 0]); });
  byId("source-b").addEventListener("click", function () { engine.call("cr_setParam", ["source", 1]); });

  engine.on("cr_state", renderState);
  engine.on("cr_frames", renderFrames);
  engine.call("cr_getState", []).then(renderState);
})();
