// The Reference page's UI layer: the page's reference list and picker, sources, level
// match, transport, view and mode, knobs, compare panel, settings, keyboard and the state
// mirror, plus the animation loop that draws the globe, ribbons, meters and seek bar from
// the engine's frames and state. It measures nothing itself; every number, text and
// picture comes from ReferenceDisplays and GlobeReactive.
(function (global) {
  "use strict";

  var doc = global.document;
  var D = global.ReferenceDisplays;
  var G = global.GlobeReactive;
  if (D) global.CorvaneReferenceLayout = D.LAYOUT;

  // Without an engine (no bridge) the page stays as it is.
  var E = global.CRAudioEngine;
  if (!D || !G || !E || typeof E.ReferenceEngine !== "function") return;

  var TOAST_MS = 2400;
  var FLASH_MS = 420;
  var REFRESH_EVERY = 15; // animation frames between refreshes of the level match and sources
  // The engine sends frames about 30 times a second: the pictures are painted at most once
  // per frame received while something moves, and every QUIET_EVERY animation frames
  // (about 5 a second) when nothing does (stopped or silent: only the stars turn). The
  // animation itself (t, emphasis, light, meter ballistics) still steps every animation
  // frame, so everything moves at the same speed whatever is painted.
  var QUIET_EVERY = 12;
  var SETTLING_EVERY = 2;
  var PULSE_MS = 1600;
  var PULSE_STEPS = 16;
  var COMPARE_EVERY = 6; // animation frames between compare panel updates
  var SEEK_STEP = 5;
  var GLOBE_W = 920;
  var METER_USABLE = D.METER.USABLE;

  function $(id) { return doc.getElementById(id); }

  function isNum(v) { return typeof v === "number" && isFinite(v); }

  function now() {
    return global.performance && global.performance.now ? global.performance.now() : Date.now();
  }

  // ----- writes that touch the page only when the value changes

  function setText(node, value) {
    if (node.__text !== value) {
      node.__text = value;
      node.textContent = value;
    }
  }

  function setStyle(node, property, value) {
    var cache = node.__style || (node.__style = {});
    if (cache[property] !== value) {
      cache[property] = value;
      node.style.setProperty(property, value);
    }
  }

  function setAttr(node, name, value) {
    var cache = node.__attr || (node.__attr = {});
    if (cache[name] !== value) {
      cache[name] = value;
      node.setAttribute(name, value);
    }
  }

  function setClass(node, name, on) {
    var cache = node.__cls || (node.__cls = {});
    if (cache[name] !== on) {
      cache[name] = on;
      node.classList.toggle(name, on);
    }
  }

  function el(tag, className, text) {
    var node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function icon(id) {
    var svg = doc.createElementNS("http://www.w3.org/2000/svg", "svg");
    var use = doc.createElementNS("http://www.w3.org/2000/svg", "use");
    use.setAttribute("href", "#" + id);
    svg.appendChild(use);
    return svg;
  }

  // ----- state

  var engine = new E.ReferenceEngine();
  global.__corvaneEngine = engine;

  var S = { source: "A", view: "spectrum", mode: "stereo", smooth: 50, ref: -1, match: false, compare: false,
            loading: false, mix: engine.hostMix };
  var list = []; // the page's references: { id, title, fileName, dur, art, entry }

  var page = {
    statesApplied: 0, stateHasRef: false, lastStateName: "", shownTrim: null, shownSmoothing: null, lastUnavailable: "",
    menuOpen: false, settingsOpen: false, toastTimer: null, flashTimer: null, scrubbing: false,
    frameNo: 0
  };

  var anim = {
    t: 0, emphasis: 1, stars: D.buildStars(), projection: null, light: new G.GlobeReactive(),
    frames: null, spectra: { A: null, B: null }, scratch: { A: new Float64Array(D.DISPLAY_POINTS), B: new Float64Array(D.DISPLAY_POINTS) },
    points: { A: new Float32Array(D.DISPLAY_POINTS * 2), B: new Float32Array(D.DISPLAY_POINTS * 2) },
    ribbon: new Float32Array(D.RIBBON.POINTS), ctx: null, ctxL: null, ctxR: null, globeScale: 1, ribbonScale: 1, baseSize: 0,
    meters: { L: D.meterChannel(), R: D.meterChannel() }, ghost: { L: D.METER.FLOOR, R: D.METER.FLOOR }, avg: { A: null, B: null },
    values: null, drawnFrames: null, sinceDraw: 0, force: true, meterKey: "", layers: { base: null, overlay: null }
  };
  anim.projection = D.starProjection(anim.stars.count);

  var perf = {
    frames: 0, total: 0, last: 0, avg: 0,
    reset: function () { perf.frames = 0; perf.total = 0; perf.last = 0; perf.avg = 0; }
  };
  global.__corvanePerf = perf;

  var els = {};
  ["surface", "chassis", "app", "refPicker", "refPrev", "refNext", "refMid", "refThumb", "refLbl", "refTitle", "refProg",
   "refProgBar", "refMenu", "refCount", "refList", "refLoad", "compareBtn", "gearBtn", "settings", "setSmooth", "setSmoothVal",
   "resetLoud", "libCount", "clearAll", "srcA", "srcB", "titleA", "metaA", "durA", "titleB", "metaB", "durB", "lm",
   "lmSwitch", "lmRef", "lmMix", "lmMatched", "lmDelta", "transport", "playBtn", "timeNow", "timeDur", "seek", "seekFill",
   "offsetDown", "offsetMs", "offsetUp",
   "seekHandle", "sideA", "sideB", "waveL", "waveR", "globe", "globeShadow", "swap", "compare", "readL",
   "readR", "meterL", "meterR", "meterScale", "legendTxt", "knobGain", "knobSmooth", "gainVal", "gainNote", "smoothVal",
   "segView", "segMode", "toast"].forEach(function (id) { els[id] = $(id); });

  var meterEls = {};
  ["L", "R"].forEach(function (ch) {
    var bar = els["meter" + ch];
    meterEls[ch] = { level: bar.querySelector(".mlevel"), fill: bar.querySelector(".mfill"), ghost: bar.querySelector(".mghost"),
                     hold: bar.querySelector(".mholdw"), read: els["read" + ch] };
  });

  // The "Listening" dots pulse in step with the painting instead of by a style animation
  // of their own, which would have the page repainted on every display refresh.
  var pulseEls = { A: els.sideA.querySelector(".eyebrow"), B: els.sideB.querySelector(".eyebrow"), live: els.durA };

  var compareEls = D.COMPARE_ROWS.map(function (row) {
    var node = els.compare.querySelector('[data-row="' + row.key + '"]');
    return { key: row.key, val: node.querySelector(".cmp-val"), a: node.querySelector(".cmp-dot.a"),
             b: node.querySelector(".cmp-dot.b") };
  });

  function current() {
    return S.ref >= 0 && S.ref < list.length ? list[S.ref] : null;
  }

  function lufsOf(item) {
    return item && item.entry && item.entry.analysis ? item.entry.analysis.lufs : NaN;
  }

  function makeItem(letter, entry) {
    var name = entry.name || "";
    return { id: letter + Date.now(), title: D.fileTitle(name), fileName: name, dur: entry.duration,
             art: D.artGrad(name), entry: entry };
  }

  // ----- toasts

  function showToast(message) {
    var toast = els.toast;
    toast.textContent = message;
    toast.classList.add("shown");
    clearTimeout(page.toastTimer);
    page.toastTimer = setTimeout(function () { toast.classList.remove("shown"); }, TOAST_MS);
  }

  // ----- reference picker and list

  function renderList() {
    var listEl = els.refList;
    while (listEl.firstChild) listEl.removeChild(listEl.firstChild);
    list.forEach(function (item, i) {
      var row = el("div", "ref-row" + (i === S.ref ? " current" : ""));
      row.setAttribute("role", "option");
      row.setAttribute("tabindex", "0");
      row.setAttribute("aria-selected", i === S.ref ? "true" : "false");
      row.setAttribute("data-index", String(i));
      var thumb = el("span", "thumb");
      thumb.style.background = item.art;
      row.appendChild(thumb);
      var text = el("span", "");
      text.style.minWidth = "0";
      text.appendChild(el("b", "", item.title));
      text.appendChild(el("small", "", D.refRowLine(item)));
      row.appendChild(text);
      row.appendChild(el("span", "lufs", D.fmtLufs(lufsOf(item))));
      var remove = el("button", "rm");
      remove.setAttribute("aria-label", "Remove reference");
      remove.title = "Remove reference";
      remove.setAttribute("data-remove", String(i));
      remove.appendChild(icon("i-x"));
      row.appendChild(remove);
      listEl.appendChild(row);
    });
  }

  function renderRef() {
    var cur = current();
    setClass(els.refThumb, "empty", !cur);
    setStyle(els.refThumb, "background", cur ? cur.art : "");
    // The project's reference that could not be restored is named, with why, until the
    // user locates it (the picker's menu loads a file) or chooses another.
    var missing = !cur && engine.unavailable ? engine.unavailable : null;
    setText(els.refTitle, cur ? cur.title : missing ? D.locateTitle(missing.name) : "Load a reference");
    setClass(els.refTitle, "placeholder", !cur && !missing);
    setClass(els.refPicker, "unavailable", !!missing);
    if (!S.loading) setText(els.refLbl, missing ? D.unavailableLabel(missing.reason) : D.refLabel(cur));
    els.refPrev.disabled = list.length < 2;
    els.refNext.disabled = list.length < 2;
    // Without a reference B looks unavailable, but a click still says what is missing.
    setClass(els.srcB, "unavailable", !cur);
    setText(els.refCount, D.menuCount(list.length));
    renderList();
    requestPaint();
    setText(els.libCount, D.libraryText(list.length));
    els.clearAll.disabled = list.length === 0;

    if (!cur && S.source === "B") setSource("A");
    renderMix();
    updateLevelMatch();
    resetCompare();
  }

  function setRef(i) {
    if (list.length === 0) {
      S.ref = -1;
      engine.clear("B");
    } else {
      S.ref = ((i % list.length) + list.length) % list.length;
      engine.assign("B", list[S.ref].entry);
    }
    renderRef();
  }

  function keepListed() {
    if (typeof engine.keep === "function") engine.keep(list.map(function (item) { return item.entry; }));
  }

  function removeRef(i) {
    if (i < 0 || i >= list.length) return;
    var removed = list.splice(i, 1)[0];
    if (S.ref >= list.length) S.ref = list.length - 1;
    setRef(S.ref);
    keepListed();
    showToast("Removed " + removed.title);
  }

  function clearAll() {
    list = [];
    setRef(-1);
    keepListed();
    showToast("Reference library cleared");
  }

  function showProgress(percent, label) {
    els.refProg.hidden = false;
    setStyle(els.refProgBar, "width", Math.max(0, Math.min(100, percent)).toFixed(1) + "%");
    if (label !== undefined) setText(els.refLbl, label);
  }

  function loadAudio() {
    if (S.loading) return;
    S.loading = true;
    setClass(els.refPicker, "loading", true);
    showProgress(4, "Choose a reference file");
    closeMenu();
    engine.load(null, function (fraction, stage) { showProgress(fraction * 100, stage); }, "B").then(function (entry) {
      ["L", "R"].forEach(function (ch) { anim.meters[ch] = D.meterChannel(); });
      anim.avg = { A: null, B: null };
      var item = makeItem("f", entry);
      list.push(item);
      S.ref = list.length - 1;
      engine.assign("B", entry);
      showToast(entry.endsEarly ? D.endsEarlyToast(entry.name, entry.duration) : D.loadedToast(item.title, lufsOf(item)));
    }, function (error) {
      if (!error || !error.cancelled) showToast("Could not decode that file");
    }).then(function () {
      S.loading = false;
      setClass(els.refPicker, "loading", false);
      els.refProg.hidden = true;
      renderRef();
    });
  }

  function setMenu(open) {
    page.menuOpen = open;
    els.refMenu.hidden = !open;
    setAttr(els.refMid, "aria-expanded", open ? "true" : "false");
    if (open) setSettings(false);
  }

  function closeMenu() {
    if (page.menuOpen) setMenu(false);
  }

  function setSettings(open) {
    page.settingsOpen = open;
    els.settings.hidden = !open;
    setAttr(els.gearBtn, "aria-expanded", open ? "true" : "false");
    if (open) closeMenu();
  }

  // ----- sources

  function showSource() {
    var s = S.source;
    els.surface.setAttribute("data-source", s);
    setClass(els.srcA, "active", s === "A");
    setClass(els.srcB, "active", s === "B");
    setAttr(els.srcA, "aria-pressed", s === "A" ? "true" : "false");
    setAttr(els.srcB, "aria-pressed", s === "B" ? "true" : "false");
    setClass(els.sideA, "on", s === "A");
    setClass(els.sideA, "off", s !== "A");
    setClass(els.sideB, "on", s === "B");
    setClass(els.sideB, "off", s !== "B");
    // B chosen without audio (its reference could not be restored): the plug-in plays A.
    setText(pulseEls.B, s === "B" && !engine.sourceB.present ? "Unavailable \u00b7 you hear A" : "Listening");
    requestPaint();
  }

  function setSource(s) {
    if (s === "B" && !current()) {
      showToast("Load a reference first");
      return;
    }
    if (s === S.source) return;
    S.source = s;
    engine.setSource(s);
    showSource();
    els.surface.classList.remove("flash");
    void els.surface.offsetWidth; // restart the animation
    els.surface.classList.add("flash");
    clearTimeout(page.flashTimer);
    page.flashTimer = setTimeout(function () { els.surface.classList.remove("flash"); }, FLASH_MS);
    renderMix();
  }

  function renderMix() {
    var mix = engine.hostMix;
    S.mix = mix;
    setText(els.metaA, D.fmtNum(mix.analysis.lufs, 1));
    setText(els.titleA, mix.title);
    setText(els.durA, "LIVE");
    var cur = current();
    setText(els.titleB, cur ? cur.title : "");
    setText(els.durB, cur ? D.fmtDur(cur.dur) : "");
    setText(els.metaB, cur ? D.fmtNum(lufsOf(cur), 1) : D.NONE);
    setAttr(els.srcB, "title", cur ? cur.fileName : "Load a reference");
  }

  // ----- level match

  function updateLevelMatch() {
    var cur = current();
    if (D.mustForceMatchOff(!!cur, page.statesApplied, page.stateHasRef, S.match || engine.levelMatch)) {
      S.match = false;
      engine.setLevelMatch(false);
    }
    var texts = D.levelMatchTexts(S.match, cur ? lufsOf(cur) : NaN, engine.hostMix.analysis.lufs, engine.gains());
    setText(els.lmRef, texts.ref);
    setText(els.lmMix, texts.mix);
    setText(els.lmMatched, texts.matched);
    setText(els.lmDelta, texts.status);
    setAttr(els.lmSwitch, "aria-checked", S.match ? "true" : "false");
    setClass(els.lm, "on", S.match);
    setText(els.gainNote, S.match ? "TRIM" : "");
  }

  function setMatch(on) {
    if (on && !current()) {
      showToast("Load a reference first");
      return;
    }
    S.match = !!on;
    engine.setLevelMatch(S.match);
    updateLevelMatch();
  }

  // ----- transport

  function showTransport() {
    setClass(els.playBtn, "playing", engine.playing);
    setAttr(els.playBtn, "aria-label", engine.playing ? "Pause" : "Play");
    // A host that keeps its transport to itself: the button looks unavailable but still
    // answers a click with a note on what to use instead.
    setClass(els.playBtn, "locked", !engine.canControlTransport);
    setAttr(els.playBtn, "title", engine.canControlTransport ? "Play / pause (P)" : "Use the DAW transport to play");
    setClass(els.transport, "ready", true);
  }

  function pressPlay() {
    if (!engine.canControlTransport) showToast("Use the DAW transport to play");
    else engine.toggle();
  }

  // On a host timeline B sits where the timeline puts it: only the host's transport (or
  // the offset) moves it.
  function seekTo(seconds) {
    if (engine.timeline) showToast("Use the DAW transport to seek");
    else engine.seek(seconds);
  }

  function seekFromPointer(event) {
    var rect = els.seek.getBoundingClientRect();
    seekTo(D.seekTime(event.clientX - rect.left, rect.width, engine.duration));
  }

  // ----- timeline offset

  var OFFSET_NUDGE_MS = 1;

  function nudgeOffset(direction, event) {
    var step = event && event.shiftKey ? 10 * OFFSET_NUDGE_MS : OFFSET_NUDGE_MS;
    engine.setOffset(D.parseOffset(String(engine.offsetMs + direction * step)));
    showOffset();
  }

  function typeOffset() {
    var ms = D.parseOffset(els.offsetMs.value);
    if (ms !== null) engine.setOffset(ms);
    showOffset();
  }

  function showOffset() {
    if (doc.activeElement === els.offsetMs) return;
    var value = D.offsetText(engine.offsetMs);
    if (els.offsetMs.value !== value) els.offsetMs.value = value;
  }

  // ----- view and mode

  function markSeg(container, attribute, value) {
    Array.prototype.forEach.call(container.querySelectorAll("[" + attribute + "]"), function (button) {
      setAttr(button, "aria-checked", button.getAttribute(attribute) === value ? "true" : "false");
    });
  }

  function showView(v) {
    S.view = v;
    markSeg(els.segView, "data-view", v);
    els.surface.setAttribute("data-view", v);
    requestPaint();
  }

  function showMode(m) {
    S.mode = m;
    markSeg(els.segMode, "data-mode", m);
    els.surface.setAttribute("data-mode", m);
    requestPaint();
  }

  // ----- knobs

  var SVG_NS = "http://www.w3.org/2000/svg";

  function svgEl(tag, attrs) {
    var node = doc.createElementNS(SVG_NS, tag);
    Object.keys(attrs).forEach(function (key) { node.setAttribute(key, attrs[key]); });
    return node;
  }

  function makeKnob(root, def, name, valueEl, onChange) {
    var knob = { value: def.def };
    var svg = svgEl("svg", { viewBox: "0 0 96 96", "aria-hidden": "true" });
    svg.appendChild(svgEl("circle", { class: "face", cx: 48, cy: 48, r: 47 }));
    svg.appendChild(svgEl("path", { class: "ring", d: D.arcPath(48, 40, -135, 135) }));
    var arc = svgEl("path", { class: "val", d: "" });
    svg.appendChild(arc);
    svg.appendChild(svgEl("circle", { class: "cap", cx: 48, cy: 48, r: 29 }));
    var pointer = svgEl("g", {});
    pointer.appendChild(svgEl("line", { class: "ptr", x1: 48, y1: 25, x2: 48, y2: 35 }));
    svg.appendChild(pointer);
    root.appendChild(svg);

    function render() {
      var span = D.knobArc(def, knob.value);
      arc.setAttribute("d", D.arcPath(48, 40, span.from, span.to));
      pointer.setAttribute("transform", "rotate(" + D.knobAngle(def, knob.value).toFixed(2) + " 48 48)");
      var text = D.knobText(name, knob.value);
      setText(valueEl, text);
      setAttr(root, "aria-valuenow", knob.value.toFixed(1));
      setAttr(root, "aria-valuetext", text);
    }

    // A second after the user last changed it, the knob follows the plug-in again: the
    // plug-in's reports lag behind what the page sends.
    var touched = -Infinity;
    knob.set = function (v, send) {
      var next = D.knobClamp(def, v);
      if (send) touched = Date.now();
      if (next === knob.value) return;
      knob.value = next;
      render();
      if (send) onChange(next);
    };

    var drag = null;
    root.addEventListener("pointerdown", function (event) {
      if (event.button !== 0) return;
      drag = { id: event.pointerId, y: event.clientY, value: knob.value };
      root.setPointerCapture(event.pointerId);
      root.focus({ preventScroll: true, focusVisible: false });
      event.preventDefault();
    });
    root.addEventListener("pointermove", function (event) {
      if (!drag || drag.id !== event.pointerId) return;
      knob.set(D.knobDrag(def, drag.value, drag.y, event.clientY, event.shiftKey), true);
    });
    var end = function () { drag = null; };
    knob.isTurning = function () { return drag !== null || Date.now() - touched < 1000; };
    root.addEventListener("pointerup", end);
    root.addEventListener("pointercancel", end);
    root.addEventListener("wheel", function (event) {
      event.preventDefault();
      knob.set(D.knobWheel(def, knob.value, event.deltaY), true);
    }, { passive: false });
    root.addEventListener("keydown", function (event) {
      var v = D.knobKey(def, knob.value, event.key);
      if (v === null) return;
      event.preventDefault();
      event.stopPropagation();
      knob.set(v, true);
    });
    root.addEventListener("dblclick", function () { knob.set(def.def, true); });
    render();
    return knob;
  }

  var gainKnob = makeKnob(els.knobGain, D.KNOBS.gain, "gain", els.gainVal, function (v) { engine.setTrimDb(v); });
  var smoothKnob = makeKnob(els.knobSmooth, D.KNOBS.smooth, "smooth", els.smoothVal, function (v) {
    S.smooth = v;
    showSmoothSlider();
    engine.setSmoothing(v / 100);
  });

  function showSmoothSlider() {
    var rounded = Math.round(S.smooth);
    if (Number(els.setSmooth.value) !== rounded) els.setSmooth.value = String(rounded);
    setText(els.setSmoothVal, rounded + "%");
  }

  // ----- compare panel

  function resetCompare() {
    var cur = current();
    anim.avg = { A: D.compareSeed(engine.hostMix.analysis), B: cur ? D.compareSeed(cur.entry.analysis) : null };
    renderCompare();
  }

  function renderCompare() {
    var rows = D.compareRows(anim.avg.A, anim.avg.B);
    for (var i = 0; i < rows.length; i++) {
      var row = rows[i], node = compareEls[i];
      setText(node.val, row.text);
      setStyle(node.a, "left", row.a.toFixed(1) + "%");
      setStyle(node.b, "left", row.b.toFixed(1) + "%");
    }
  }

  function setCompare(on, store) {
    S.compare = !!on;
    setClass(els.surface, "compare-on", S.compare);
    setAttr(els.compareBtn, "aria-pressed", S.compare ? "true" : "false");
    setAttr(els.compare, "aria-hidden", S.compare ? "false" : "true");
    resetCompare();
    if (store) engine.setUiState("compare", S.compare);
  }

  // ----- state mirror

  function mirror(fromPlugin) {
    if (fromPlugin) {
      page.statesApplied += 1;
      page.stateHasRef = engine.refPath !== "" || engine.sourceB.present;
      // The knobs follow the plug-in's trim and smoothing (host automation, changes made
      // elsewhere), except while the user turns them.
      if (page.shownTrim !== engine.trimDb && !gainKnob.isTurning()) {
        page.shownTrim = engine.trimDb;
        gainKnob.set(engine.trimDb, false);
      }
      if (page.shownSmoothing !== engine.smoothing && !smoothKnob.isTurning()) {
        page.shownSmoothing = engine.smoothing;
        smoothKnob.set(engine.smoothing * 100, false);
        S.smooth = smoothKnob.value;
        showSmoothSlider();
      }
      if (page.lastUnavailable !== (engine.unavailable ? engine.unavailable.path : "")) {
        page.lastUnavailable = engine.unavailable ? engine.unavailable.path : "";
        renderRef();
      }
      if (page.lastBPresent !== engine.sourceB.present) {
        page.lastBPresent = engine.sourceB.present;
        showSource();
      }
    }

    // A reference the page has not seen (the project's, after the editor opens or the
    // project reloads) joins the list and becomes current. While the page is loading a
    // file itself, the load's answer brings that entry.
    var b = engine.sourceB;
    var name = b.present ? b.name : "";
    if (name !== "" && name !== page.lastStateName && !S.loading &&
        !list.some(function (item) { return item.fileName === name; })) {
      list.push(makeItem("r", { path: engine.refPath, name: name, duration: engine.duration, analysis: b.analysis }));
      S.ref = list.length - 1;
      renderRef();
    }
    if (fromPlugin) page.lastStateName = name;

    showTransport();
    if (engine.active !== S.source) {
      S.source = engine.active;
      showSource();
      renderMix();
    }
    if (engine.levelMatch !== S.match) {
      S.match = engine.levelMatch;
      updateLevelMatch();
    }
    if (engine.mode !== S.mode) showMode(engine.mode);
    if (engine.ui) {
      if (engine.ui.view && engine.ui.view !== S.view) showView(engine.ui.view);
      if (engine.ui.compare !== null && engine.ui.compare !== S.compare) setCompare(engine.ui.compare, false);
    }
  }

  engine.onState = function () { mirror(true); };
  engine.onEnded = function () { showTransport(); };

  // ----- drawing

  function updateSpectra(frames) {
    ["A", "B"].forEach(function (s) {
      var f = frames[s];
      anim.spectra[s] = f && f.fft ? D.realToDisplay(f.fft, f.binHz, anim.scratch[s]) : null;
    });
  }

  function drawGlobe() {
    var b = engine.sourceB;
    var overview = b.present && b.analysis && b.analysis.waveform
      ? { waveform: b.analysis.waveform, sourceDuration: b.analysis.duration, duration: engine.duration, position: engine.position }
      : null;
    if (!anim.ctx) return;
    D.drawGlobe(anim.ctx, {
      W: GLOBE_W, scale: anim.globeScale, t: anim.t, emphasis: anim.emphasis, heard: S.source, view: S.view, mode: S.mode,
      gains: engine.gains(), stars: anim.stars, projection: anim.projection, light: anim.values, spectra: anim.spectra,
      overview: overview, points: anim.points, base: anim.layers.base, overlay: anim.layers.overlay
    });
  }

  function drawSides(frames) {
    var s = anim.ribbonScale;
    if (anim.ctxL) D.drawRibbon(anim.ctxL, s, anim.t, D.ribbonLevel(frames.A), 0, D.COLOURS.ribbonA, anim.emphasis, false, anim.ribbon);
    if (anim.ctxR) {
      D.drawRibbon(anim.ctxR, s, anim.t, D.ribbonLevel(frames.B), 1.5, D.COLOURS.ribbonB, 1 - anim.emphasis, !current(),
                   anim.ribbon);
    }
  }

  // The part of a bar above a level, in percent of the bar (0.1 % steps).
  function gapAbove(db) {
    return (100 - (D.meterHeight(db) / METER_USABLE) * 100).toFixed(1);
  }

  // Ballistics, every animation frame; returns what the meters would show, so the loop
  // can tell whether they still move.
  function stepMeters(frames) {
    var targets = D.meterTargets(frames, engine.gains(), S.source, S.mode);
    var key = "";
    ["L", "R"].forEach(function (ch) {
      var m = anim.meters[ch] = D.meterStep(anim.meters[ch], targets[ch].goal);
      anim.ghost[ch] = targets[ch].ghost;
      key += gapAbove(m.level) + "|" + gapAbove(m.hold) + "|" + gapAbove(targets[ch].ghost) + "|";
    });
    return key;
  }

  function drawMeters() {
    ["L", "R"].forEach(function (ch) {
      var m = anim.meters[ch];
      var node = meterEls[ch];
      var gap = gapAbove(m.level);
      setStyle(node.level, "transform", "translateY(" + gap + "%)");
      setStyle(node.fill, "transform", "translateY(-" + gap + "%)");
      setStyle(node.ghost, "transform", "scaleY(" + (D.meterHeight(anim.ghost[ch]) / METER_USABLE).toFixed(3) + ")");
      setStyle(node.hold, "transform", "translateY(" + gapAbove(m.hold) + "%)");
      setText(node.read, D.meterReadout(m.hold));
      setClass(node.read, "over", m.hold > 0);
    });
    var cur = current();
    var heard = S.source === "B" ? (cur ? cur.entry.analysis : engine.sourceB.analysis) : engine.hostMix.analysis;
    setText(els.legendTxt, D.meterLegend(S.source, heard, engine.gains()));
  }

  function drawTransport() {
    var geometry = D.seekGeometry(engine.position, engine.duration);
    setStyle(els.seekFill, "width", geometry.fill);
    setStyle(els.seekHandle, "left", geometry.handle);
    setAttr(els.seek, "aria-valuenow", (geometry.fraction * 100).toFixed(0));
    setText(els.timeNow, D.fmtDur(engine.position));
    setText(els.timeDur, D.fmtDur(engine.duration));
    showOffset();
  }

  // Opacity of the pulsing dots: 1 to 0.25 and back over PULSE_MS in PULSE_STEPS steps,
  // 10 a second, each one a repaint.
  function pulse(node) {
    var phase = Math.floor((now() % PULSE_MS) / PULSE_MS * PULSE_STEPS) / PULSE_STEPS;
    var opacity = 1 - 0.75 * (0.5 - 0.5 * Math.cos(2 * Math.PI * phase));
    setStyle(node, "--pulse", (Math.round(opacity * 20) / 20).toFixed(2));
  }

  function audible(frame) {
    return !!frame && !frame.silent && (frame.peakL > 0 || frame.peakR > 0);
  }

  // Whether this animation frame is painted: once per received frame while the music
  // plays or something still settles, and every QUIET_EVERY animation frames otherwise.
  function paintDue(frames, meterKey) {
    if (anim.force) return true;
    var fresh = frames !== anim.drawnFrames;
    var moving = engine.playing || audible(frames.A) || audible(frames.B);
    if (fresh && moving) return true;
    var settling = Math.abs((S.source === "B" ? 0 : 1) - anim.emphasis) > 0.002 || anim.values.amount >= 0.01 ||
      meterKey !== anim.meterKey;
    if (settling && (fresh || anim.sinceDraw >= SETTLING_EVERY)) return true;
    return anim.sinceDraw >= QUIET_EVERY;
  }

  function requestPaint() {
    anim.force = true;
  }

  function loop() {
    global.requestAnimationFrame(loop);
    page.frameNo += 1;
    if (page.frameNo % REFRESH_EVERY === 0) {
      updateLevelMatch();
      renderMix();
    }
    if (doc.hidden) return;

    anim.t += 0.006;
    anim.emphasis = D.emphasisStep(anim.emphasis, S.source);
    var frames = engine.frames;
    if (frames !== anim.frames) {
      anim.frames = frames;
      updateSpectra(frames);
    }
    anim.avg.A = D.compareFeed(anim.avg.A, frames.A);
    anim.avg.B = D.compareFeed(anim.avg.B, frames.B);
    if (S.compare && page.frameNo % COMPARE_EVERY === 0) renderCompare();
    anim.values = anim.light.update(frames[S.source], engine.playing);
    var meterKey = stepMeters(frames);
    anim.sinceDraw += 1;

    if (!paintDue(frames, meterKey)) {
      // The seek bar, the times and the live dot are written between paintings of the
      // globe, so the web view repaints them as small areas of their own rather than as
      // part of one rectangle spanning the page.
      drawTransport();
      pulse(pulseEls.live);
      return;
    }

    var start = now();
    anim.force = false;
    anim.drawnFrames = frames;
    anim.meterKey = meterKey;
    anim.sinceDraw = 0;
    drawGlobe();
    drawSides(frames);
    drawMeters();
    pulse(pulseEls[S.source]);

    var cost = now() - start;
    perf.frames += 1;
    perf.total += cost;
    perf.last = cost;
    perf.avg = perf.total / perf.frames;
  }

  // ----- layout

  function fit() {
    var f = D.fit(global.innerWidth, global.innerHeight);
    var root = doc.documentElement;
    Object.keys(f.vars).forEach(function (name) { root.style.setProperty(name, f.vars[name]); });
    doc.body.style.minWidth = f.minWidth + "px";
    doc.body.style.minHeight = f.minHeight + "px";

    var areaWidth = Math.max(root.clientWidth, f.minWidth);
    var areaHeight = Math.max(root.clientHeight, f.minHeight);
    els.app.style.width = areaWidth + "px";
    els.app.style.height = areaHeight + "px";
    var chassis = D.LAYOUT.CHASSIS;
    var framedWidth = (f.stageWidth + 2 * chassis) * f.scale;
    var framedHeight = (f.stageHeight + 2 * chassis) * f.scale;
    els.chassis.style.left = (areaWidth - framedWidth) / 2 + "px";
    els.chassis.style.top = (areaHeight - framedHeight) / 2 + "px";
    els.chassis.style.transform = "scale(" + f.scale + ")";
    sizeCanvases((global.devicePixelRatio || 1) * f.scale, f.k);
  }

  // Backing stores of the device pixels each canvas covers; the globe's base is painted
  // again whenever its size changes.
  function sizeCanvases(ratio, k) {
    var globeSize = D.backingSize(GLOBE_W / 2 * k, ratio);
    var ribbonSize = D.backingSize(D.RIBBON.SIZE / 2 * k, ratio);
    var ribbonHeight = D.backingSize(D.RIBBON.BAND / 2 * k, ratio);
    anim.globeScale = globeSize / GLOBE_W;
    anim.ribbonScale = ribbonSize / D.RIBBON.SIZE;
    [els.waveL, els.waveR, els.globe].forEach(function (canvas) {
      var size = canvas === els.globe ? globeSize : ribbonSize;
      var height = canvas === els.globe ? globeSize : ribbonHeight;
      if (canvas.width !== size) canvas.width = size;
      if (canvas.height !== height) canvas.height = height;
    });
    var cssSize = GLOBE_W / 2 * k;
    var device = globeSize / cssSize;
    var key = globeSize + "|" + k;
    if (anim.baseSize === key) return;
    anim.baseSize = key;
    // The parts of the globe that never move are painted once per size, into layers the
    // globe canvas copies in, and the shadow into its own canvas behind the disc.
    ["base", "overlay"].forEach(function (name) {
      var layer = anim.layers[name] || (anim.layers[name] = doc.createElement("canvas"));
      layer.width = globeSize;
      layer.height = globeSize;
      var ctx = layer.getContext("2d");
      if (!ctx) anim.layers[name] = null;
      else if (name === "base") D.paintGlobeBase(ctx, GLOBE_W, anim.globeScale);
      else D.paintGlobeOverlay(ctx, GLOBE_W, anim.globeScale, GLOBE_W / cssSize, device);
    });
    var margin = D.DISC_SHADOW.MARGIN;
    var shadowSize = D.backingSize(cssSize + 2 * margin, device);
    els.globeShadow.width = shadowSize;
    els.globeShadow.height = shadowSize;
    var shadowCtx = els.globeShadow.getContext("2d");
    if (shadowCtx) D.paintDiscShadow(shadowCtx, cssSize, margin, shadowSize / (cssSize + 2 * margin));
    requestPaint();
  }

  function buildMeterScale() {
    D.METER_SCALE.forEach(function (db) {
      var label = el("span", "", D.meterScaleLabel(db));
      label.style.bottom = "calc(" + (8 + D.meterHeight(db)) / D.METER.BAR * 100 + "%)";
      els.meterScale.appendChild(label);
    });
  }

  // ----- input

  function isTextField(node) {
    if (!node || !node.tagName) return false;
    if (node.isContentEditable) return true;
    var tag = node.tagName;
    return tag === "TEXTAREA" || tag === "SELECT" ||
      (tag === "INPUT" && ["range", "checkbox", "button", "radio"].indexOf(node.type) < 0);
  }

  function isKnobLike(node) {
    return !!node && (node === els.knobGain || node === els.knobSmooth || node === els.setSmooth);
  }

  // Enter and Space belong to the focused control inside the picker, its menu and the
  // settings; elsewhere they are the page's keys.
  function ownsActivation(node) {
    return !!(node && node.closest && node.closest("#refMid, #refMenu, #settings"));
  }

  function onKeyDown(event) {
    if (isTextField(event.target) || event.metaKey || event.ctrlKey) return;
    var key = event.key;
    if ((key === " " || key === "Enter") && ownsActivation(event.target)) return;
    if (key === " ") {
      if (!event.repeat) setSource(S.source === "A" ? "B" : "A");
    } else if (key === "a" || key === "A") {
      setSource("A");
    } else if (key === "b" || key === "B") {
      setSource("B");
    } else if (key === "c" || key === "C") {
      setCompare(!S.compare, true);
    } else if (key === "l" || key === "L") {
      setMatch(!S.match);
    } else if (key === "p" || key === "P" || key === "Enter") {
      engine.toggle();
    } else if (key === "Escape") {
      if (page.settingsOpen) {
        setSettings(false);
      } else {
        closeMenu();
        if (S.compare) setCompare(false, true);
      }
    } else if (key === "ArrowLeft" || key === "ArrowRight") {
      if (isKnobLike(event.target)) return;
      seekTo(engine.position + (key === "ArrowLeft" ? -SEEK_STEP : SEEK_STEP));
    } else {
      return;
    }
    event.preventDefault();
  }

  function wire() {
    els.refMid.addEventListener("click", function () { setMenu(!page.menuOpen); });
    els.refMid.addEventListener("keydown", function (event) {
      if (event.key !== "Enter" && event.key !== " ") return;
      event.preventDefault();
      setMenu(!page.menuOpen);
    });
    els.refPrev.addEventListener("click", function () { setRef(S.ref - 1); });
    els.refNext.addEventListener("click", function () { setRef(S.ref + 1); });
    els.refLoad.addEventListener("click", loadAudio);
    els.refList.addEventListener("click", function (event) {
      var remove = event.target.closest("[data-remove]");
      if (remove) {
        removeRef(Number(remove.getAttribute("data-remove")));
        return;
      }
      var row = event.target.closest("[data-index]");
      if (!row) return;
      setRef(Number(row.getAttribute("data-index")));
      closeMenu();
    });
    els.refList.addEventListener("keydown", function (event) {
      var row = event.target.closest && event.target.closest(".ref-row");
      if (!row || event.target !== row || (event.key !== "Enter" && event.key !== " ")) return;
      event.preventDefault();
      setRef(Number(row.getAttribute("data-index")));
      closeMenu();
    });

    els.srcA.addEventListener("click", function () { setSource("A"); });
    els.srcB.addEventListener("click", function () { setSource("B"); });
    els.swap.addEventListener("click", function () { setSource(S.source === "A" ? "B" : "A"); });
    els.lmSwitch.addEventListener("click", function () { setMatch(!S.match); });
    els.playBtn.addEventListener("click", pressPlay);

    els.seek.addEventListener("pointerdown", function (event) {
      if (event.button !== 0) return;
      if (engine.timeline) {
        seekTo(0);
        return;
      }
      page.scrubbing = true;
      els.seek.setPointerCapture(event.pointerId);
      seekFromPointer(event);
    });
    els.seek.addEventListener("pointermove", function (event) {
      if (page.scrubbing) seekFromPointer(event);
    });
    var stopScrub = function () { page.scrubbing = false; };
    els.seek.addEventListener("pointerup", stopScrub);
    els.seek.addEventListener("pointercancel", stopScrub);

    els.globe.addEventListener("click", function (event) {
      if (S.view === "spectrum") return;
      var rect = els.globe.getBoundingClientRect();
      seekTo(D.seekTime(event.clientX - rect.left, rect.width, engine.duration));
    });

    els.offsetDown.addEventListener("click", function (event) { nudgeOffset(-1, event); });
    els.offsetUp.addEventListener("click", function (event) { nudgeOffset(1, event); });
    els.offsetMs.addEventListener("change", typeOffset);
    els.offsetMs.addEventListener("keydown", function (event) {
      if (event.key === "Enter") els.offsetMs.blur();
    });

    els.segView.addEventListener("click", function (event) {
      var button = event.target.closest("[data-view]");
      if (!button) return;
      var v = button.getAttribute("data-view");
      showView(v);
      engine.setUiState("view", v);
    });
    els.segMode.addEventListener("click", function (event) {
      var button = event.target.closest("[data-mode]");
      if (!button) return;
      var m = button.getAttribute("data-mode");
      showMode(m);
      engine.setMode(m);
    });

    els.compareBtn.addEventListener("click", function () { setCompare(!S.compare, true); });
    els.gearBtn.addEventListener("click", function () { setSettings(!page.settingsOpen); });
    els.setSmooth.addEventListener("input", function () { smoothKnob.set(Number(els.setSmooth.value), true); });
    els.resetLoud.addEventListener("click", function () {
      engine.resetLoudness();
      showToast("Your Mix loudness measurement restarted");
    });
    els.clearAll.addEventListener("click", clearAll);

    doc.addEventListener("pointerdown", function (event) {
      var target = event.target;
      if (page.menuOpen && !target.closest(".picker-wrap")) closeMenu();
      if (page.settingsOpen && !target.closest("#settings, #gearBtn")) setSettings(false);
    });

    // Links to the web open through the plug-in, in the user's browser.
    doc.addEventListener("click", function (event) {
      var link = event.target.closest && event.target.closest("a[href]");
      if (!link || !/^https?:/i.test(link.href)) return;
      event.preventDefault();
      engine.openUrl(link.href);
    });

    doc.addEventListener("keydown", onKeyDown);
    global.addEventListener("resize", fit);
  }

  // ----- start

  var bg = new URLSearchParams(global.location.search).get("bg");
  if (bg === "dark" || bg === "light") doc.body.classList.add("bg-" + bg);

  // Canvases redrawn on every frame are low-latency: that spares the compositor a copy of
  // the whole bitmap per update, which in software rendering costs more than the drawing.
  anim.ctx = els.globe.getContext("2d", { desynchronized: true });
  anim.ctxL = els.waveL.getContext("2d", { desynchronized: true });
  anim.ctxR = els.waveR.getContext("2d", { desynchronized: true });
  fit();
  buildMeterScale();
  wire();
  renderRef();
  showSource();
  showView(S.view);
  showMode(S.mode);
  mirror(false);
  global.requestAnimationFrame(loop);
})(window);
