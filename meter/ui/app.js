// The Meter page's UI layer: it keeps the settings and the last frame, moves the meters,
// writes the read-outs and status lines, sends the user's settings to the engine and
// draws through MeterPlots about 30 times a second. It measures nothing itself.
(function (global) {
  "use strict";

  var doc = global.document;
  var P = global.MeterPlots;
  if (P) global.CorvaneMeterLayout = P.LAYOUT;

  // Without an engine (no bridge) the page stays as it is.
  var Engine = global.CorvaneMeterEngine;
  if (!P || typeof Engine !== "function") return;

  var TOAST_MS = 2200;
  var SLOW_REDRAW_MS = 250;
  var MAX_DT = 0.25;
  var AVG_BANDS_RATE = 0.03;
  var NONE = P.NO_LEVEL;
  var DASH = "\u2013";
  var KEY_VIEWS = { "1": "spectrum", "2": "eq", "3": "rms", "4": "waterfall" };

  function $(id) { return doc.getElementById(id); }

  function isNum(v) { return typeof v === "number" && isFinite(v); }

  function clamp(v, lo, hi) { return v < lo ? lo : v > hi ? hi : v; }

  function filled(n) {
    var out = new Array(n);
    for (var i = 0; i < n; i++) out[i] = NONE;
    return out;
  }

  function el(tag, className, text) {
    var node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // Writes only when the text changes.
  function setText(node, value) {
    if (node.__text !== value) {
      node.__text = value;
      node.textContent = value;
    }
  }

  function setStyle(node, property, value) {
    if (node.style[property] !== value) node.style[property] = value;
  }

  function now() {
    return global.performance && global.performance.now ? global.performance.now() : Date.now();
  }

  // ----- state

  var engine = new Engine();
  global.__meterEngine = engine;

  var S = engine.state();
  var F = null;
  var fresh = false;
  var histPts = [];
  var histSpan = 0;
  var resetMeasured = null; // the measured time when the page last reset, until it starts over
  var holdSpec = filled(P.POINTS);
  var holdBands = filled(P.BANDS);
  var avgBands = filled(P.BANDS);
  var corrShown = 1;
  var recentPeak = { entries: [], max: null }; // true peaks of the last 3 s, for the PSR
  var dirty = true;

  var meters = P.METERS.map(function (def) {
    return { def: def, shown: NONE, hold: NONE, age: 0, travel: 0, span: P.PEAK_SPAN, level: null, holdMark: null,
             targetMark: null, clip: null, holdAt: null };
  });

  var page = { scale: 1, ratio: 1, openMenu: null, hover: null, historyHover: null, lastTick: 0, pendingDt: 0,
               lastSlow: -Infinity, toastTimer: null };
  var views = { spec: null, gonio: null, history: null };
  var gonioBuffer = doc.createElement("canvas");
  var waterfallBuffer = doc.createElement("canvas");

  var perf = {
    avg: 0, max: 0, frames: 0, total: 0,
    reset: function () { perf.avg = 0; perf.max = 0; perf.frames = 0; perf.total = 0; }
  };
  global.__meterPerf = perf;

  // Elements written on every frame.
  var els = {};
  ["waiting", "headI", "headS", "headM", "headTp", "measuredTime", "maxS", "maxM", "maxSp", "widthFill", "widthKnob",
   "widthValue", "stereoStatus", "corrKnob", "corrValue", "corrStatus", "lraValue", "plrValue", "psrValue", "lraBounds",
   "dynStatus", "hist"].forEach(function (id) { els[id] = $(id); });

  function currentTarget() { return P.targetOf(S.target); }
  function currentView() { return P.viewOf(S.view); }
  function currentUnits() { return P.unitsOf(S.units); }
  function loudnessText(v) { return P.fmtLoudness(v, currentUnits(), currentTarget().lufs); }

  // What a meter's bar spans: the loudness scale chosen, or the peak bars' dB.
  function spanOf(m) {
    return m.def.release > 0 ? P.PEAK_SPAN : P.loudnessSpan(S.loudnessScale, currentTarget().lufs);
  }

  // ----- building the parts made from tables

  function menuItem(label, note, attribute, value) {
    var item = el("button", "menu-item");
    item.setAttribute(attribute, value);
    item.appendChild(el("b", "", label));
    item.appendChild(el("small", "", note));
    return item;
  }

  function build() {
    var more = $("moreMenu");
    P.TARGETS.forEach(function (target) {
      if (target.more) more.appendChild(menuItem(target.name, P.targetNote(target), "data-target", target.id));
    });
    var ranges = $("rangeMenu");
    P.RANGES.forEach(function (range) {
      ranges.appendChild(menuItem(range.label, P.rangeNote(range), "data-range", range.id));
    });
    var resolutions = $("resMenu");
    P.RESOLUTIONS.forEach(function (res) {
      resolutions.appendChild(menuItem(res.label, res.note, "data-resolution", res.id));
    });

    meters.forEach(function (m) {
      var bar = doc.querySelector('.bar[data-meter="' + m.def.id + '"]');
      var track = el("div", "track");
      m.level = el("div", "level");
      track.appendChild(m.level);
      m.targetMark = el("div", "target-mark");
      track.appendChild(m.targetMark);
      if (m.def.holdable) {
        m.holdMark = el("div", "hold-mark");
        m.holdMark.hidden = true;
        track.appendChild(m.holdMark);
      }
      bar.appendChild(track);
      m.track = track;
    });

    var hist = $("hist");
    for (var k = 0; k < P.HIST_BINS; k++) hist.appendChild(el("i"));
  }

  // Positions that depend on the bars' height and scale: scale labels and target marks.
  function layoutMeters() {
    var target = currentTarget();
    meters.forEach(function (m) {
      m.travel = m.track.clientHeight;
      m.span = spanOf(m);
      var peak = m.def.release > 0;
      var value = peak ? target.ceiling : target.lufs;
      m.targetMark.style.bottom = P.markBottom(value, m.travel, m.span) + "px";
      m.targetMark.title = peak ? "Ceiling " + P.fmt(value, 0) + " dBTP" : "Target " + P.fmt(value, 0) + " LUFS";
      m.clip = null;
      m.holdAt = null;
      paintMeter(m);
    });
    [[$("loudnessScale"), P.loudnessSpan(S.loudnessScale, target.lufs), currentUnits()],
     [$("peakScale"), P.PEAK_SPAN, "lufs"]].forEach(function (scale) {
      var node = scale[0], span = scale[1], height = node.clientHeight;
      node.textContent = "";
      span.marks.forEach(function (db) {
        var label = el("span", "", P.spanMarkLabel(db, scale[2], target.lufs));
        label.style.bottom = P.markBottom(db, height, span) + "px";
        node.appendChild(label);
      });
    });
  }

  function paintMeter(m) {
    var travel = Math.max(0, m.travel - 6);
    var clip = Math.round((travel - P.levelHeight(m.shown, m.travel, m.span)) * 10) / 10;
    if (clip !== m.clip) {
      m.clip = clip;
      m.level.style.clipPath = "inset(" + clip + "px 0 0 0 round 4px)";
    }
    if (!m.holdMark) return;
    var visible = P.holdVisible(m.hold, m.span);
    var at = visible ? Math.round(P.holdBottom(m.hold, m.travel, m.span) * 10) / 10 : null;
    if (at !== m.holdAt) {
      m.holdAt = at;
      m.holdMark.hidden = !visible;
      if (visible) m.holdMark.style.transform = "translateY(" + -at + "px)";
    }
  }

  // ----- settings shown

  function applyState() {
    var target = currentTarget();
    var view = currentView();

    Array.prototype.forEach.call(doc.querySelectorAll("[data-target]"), function (button) {
      button.classList.toggle("active", button.getAttribute("data-target") === target.id);
    });
    var more = $("moreBtn");
    more.classList.toggle("active", target.more);
    more.title = target.more ? target.name : "";
    setText($("moreValue"), target.more ? P.fmt(target.lufs, 0) + " LUFS" : "");

    Array.prototype.forEach.call(doc.querySelectorAll(".tab"), function (tab) {
      var active = tab.getAttribute("data-view") === view;
      tab.classList.toggle("active", active);
      tab.setAttribute("aria-selected", active ? "true" : "false");
    });
    $("holdBtn").setAttribute("aria-pressed", S.hold ? "true" : "false");
    $("avgBtn").setAttribute("aria-pressed", S.average ? "true" : "false");
    var inapplicable = view === "eq" || view === "waterfall";
    $("holdBtn").classList.toggle("inapplicable", inapplicable);
    $("avgBtn").classList.toggle("inapplicable", inapplicable);

    var range = P.rangeOf(S.range);
    setText($("rangeLabel"), range.label);
    setText($("resLabel"), P.resolutionLabel(S.resolution));
    Array.prototype.forEach.call(doc.querySelectorAll("[data-range]"), function (item) {
      item.classList.toggle("active", item.getAttribute("data-range") === range.id);
    });
    Array.prototype.forEach.call(doc.querySelectorAll("[data-resolution]"), function (item) {
      item.classList.toggle("active", item.getAttribute("data-resolution") === S.resolution);
    });
    var slope = P.slopeOf(S.slope);
    Array.prototype.forEach.call(doc.querySelectorAll("[data-slope]"), function (button) {
      button.classList.toggle("active", Number(button.getAttribute("data-slope")) === slope);
    });
    var loudnessScale = P.loudnessScaleOf(S.loudnessScale).id;
    Array.prototype.forEach.call(doc.querySelectorAll("[data-loudness-scale]"), function (button) {
      button.classList.toggle("active", button.getAttribute("data-loudness-scale") === loudnessScale);
    });
    var units = currentUnits();
    Array.prototype.forEach.call(doc.querySelectorAll("[data-units]"), function (button) {
      button.classList.toggle("active", button.getAttribute("data-units") === units);
    });
    var unit = P.loudnessUnit(units);
    ["I", "S", "M"].forEach(function (key) { setText($("label" + key), unit + "-" + key); });
    setText($("loudnessFoot"), units === "lu" ? "LU \u00b7 0 = " + P.fmt(target.lufs, 0) + " LUFS" : "LUFS");

    setText($("historyLegend"), "Target (" + P.fmt(target.lufs, 0) + " LUFS)");
    var autoReset = S.autoReset !== false;
    setText($("autoResetBtn"), autoReset ? "On" : "Off");
    $("autoResetBtn").classList.toggle("on", autoReset);
    $("demoBadge").hidden = S.demo !== true;
    setText($("plotNote"), P.viewNote(view, S.slope));

    layoutMeters();
    restartWaterfall();
    dirty = true;
  }

  engine.onState = function () {
    var before = currentView();
    S = engine.state();
    if (currentView() !== before) clearSpectrumHolds();
    applyState();
  };

  // ----- frames

  engine.onFrame = function (frame) {
    if (!frame || typeof frame !== "object") return;
    F = frame;
    fresh = true;

    // After a reset, frames built before the audio thread applied it still carry the old
    // history; it is taken again only once the measured time has started over.
    if (resetMeasured !== null && (frame.measured < resetMeasured || !(resetMeasured > 0))) resetMeasured = null;
    if ("hist" in frame && resetMeasured === null) {
      histPts = Array.isArray(frame.hist) ? frame.hist.map(function (v) { return isNum(v) ? v : NaN; }) : [];
      histSpan = isNum(frame.histSpan) && frame.histSpan > 0 ? frame.histSpan : 0;
    }

    var shown = P.series(S.average ? frame.avg : frame.spec, P.POINTS);
    if (shown) {
      for (var i = 0; i < P.POINTS; i++) if (shown[i] > holdSpec[i]) holdSpec[i] = shown[i];
    }
    var bands = P.series(frame.bands, P.BANDS);
    if (bands) {
      for (var b = 0; b < P.BANDS; b++) {
        var v = bands[b];
        if (!isFinite(v)) continue;
        if (v > holdBands[b]) holdBands[b] = v;
        avgBands[b] = avgBands[b] < -150 ? v : avgBands[b] + (v - avgBands[b]) * AVG_BANDS_RATE;
      }
    }
  };

  function setStatus(node, status) {
    var key = status.kind + "|" + status.text;
    if (node.__status === key) return;
    node.__status = key;
    node.className = "status " + status.kind;
    node.innerHTML = status.text; // fixed texts of MeterPlots' status tables
  }

  // Meters, heads, read-outs and status lines from the last frame.
  function update(dt) {
    var f = F;
    var silent = !!f.silent;
    els.waiting.hidden = !silent || P.analyserShowsSignal(analyserModel());

    meters.forEach(function (m) {
      var next = P.meterStep(m.def, m, f[m.def.key], dt);
      m.shown = next.shown;
      m.hold = next.hold;
      m.age = next.age;
      paintMeter(m);
    });
    setText(els.headI, loudnessText(f.I));
    setText(els.headS, loudnessText(f.S));
    setText(els.headM, loudnessText(f.M));
    setText(els.measuredTime, P.fmtTime(f.measured));
    setText(els.maxS, "max " + loudnessText(f.maxS));
    setText(els.maxM, "max " + loudnessText(f.maxM));
    setText(els.headTp, P.fmt(f.tpMax));
    setText(els.maxSp, "sample " + P.fmt(f.spMax));
    els.headTp.classList.toggle("warning", isNum(f.tpMax) && f.tpMax > currentTarget().ceiling);

    var w = !silent && isNum(f.width) ? clamp(f.width, 0, 1) : 0;
    var widthPercent = (w * 100).toFixed(2) + "%";
    setStyle(els.widthFill, "width", widthPercent);
    setStyle(els.widthKnob, "left", widthPercent);
    setText(els.widthValue, silent ? DASH : w.toFixed(2));
    setStatus(els.stereoStatus, P.stereoStatus(silent, f.stereo !== false, w));

    if (!silent) corrShown = P.corrStep(corrShown, f.corr, dt);
    els.corrKnob.hidden = silent;
    setStyle(els.corrKnob, "left", ((clamp(corrShown, -1, 1) + 1) * 50).toFixed(2) + "%");
    setText(els.corrValue, silent ? DASH : P.fmtSigned(corrShown));
    setStatus(els.corrStatus, P.correlationStatus(silent, corrShown));

    var longEnough = histPts.length >= P.LRA_MIN_HISTORY;
    setText(els.lraValue, longEnough ? P.fmt(f.lra) : DASH);
    setText(els.lraBounds, longEnough && isNum(f.lraLow) && isNum(f.lraHigh)
                           ? loudnessText(f.lraLow) + " \u2026 " + loudnessText(f.lraHigh) : DASH);
    setStatus(els.dynStatus, P.dynamicsStatus(histPts.length, !!f.playing, f.lra));
    recentPeak = P.recentMax(recentPeak.entries, isNum(f.tpL) || isNum(f.tpR) ? Math.max(P.levelOf(f.tpL), P.levelOf(f.tpR)) : null,
                             dt, P.PSR_SECONDS);
    setText(els.plrValue, P.fmt(P.peakRatio(f.tpMax, f.I)));
    setText(els.psrValue, P.fmt(P.peakRatio(recentPeak.max, f.S)));
  }

  // ----- drawing

  // What the analyser would show, to 0.05 dB, with every setting that changes it: an
  // unchanged picture is not drawn again (a silent or paused meter then costs the web view
  // next to nothing). The waterfall moves on every frame and is always drawn.
  var shownAnalyser = null;

  function analyserPicture() {
    var view = currentView();
    if (view === "waterfall") return null;
    var parts = [view, S.range, S.slope, !!S.average, !!S.hold, F !== null, !!(F && F.silent),
                 page.hover ? page.hover.x + "," + page.hover.y : ""];
    var quantise = function (values, count) {
      var series = P.series(values, count);
      if (!series) return "-";
      var text = "";
      for (var i = 0; i < count; i++) text += (isFinite(series[i]) ? Math.round(series[i] * 20) : "n") + ",";
      return text;
    };
    if (F && view === "spectrum") {
      parts.push(quantise(F.spec, P.POINTS), S.average ? quantise(F.avg, P.POINTS) : "", S.hold ? quantise(holdSpec, P.POINTS) : "");
    } else if (F && view === "eq") {
      parts.push(quantise(F.avg, P.POINTS));
    } else if (F) {
      parts.push(S.average ? quantise(avgBands, P.BANDS) : quantise(F.bands, P.BANDS), S.hold ? quantise(holdBands, P.BANDS) : "");
    }
    return parts.join("|");
  }

  function drawAnalyser() {
    if (!views.spec) return;
    var picture = analyserPicture();
    if (picture !== null && picture === shownAnalyser) return;
    shownAnalyser = picture;
    P.drawAnalyser(views.spec, analyserModel());
  }

  function analyserModel() {
    return {
      view: currentView(), range: S.range, slope: S.slope, average: !!S.average, hold: !!S.hold,
      spec: F ? F.spec : null, avg: F ? F.avg : null, bands: F ? F.bands : null, silent: !!(F && F.silent),
      holdSpec: holdSpec, holdBands: holdBands, avgBands: avgBands,
      hasFrame: F !== null, hover: page.hover, waterfall: waterfallBuffer
    };
  }

  // A second of silence fades every dot out; after that the picture stays as it is.
  var GONIO_FADED_FRAMES = 30;
  var silentFrames = 0;

  function drawGonio() {
    if (!views.gonio) return;
    silentFrames = F && !F.silent ? 0 : silentFrames + 1;
    if (silentFrames > GONIO_FADED_FRAMES && !dirty) return;
    P.drawGonio(views.gonio, gonioBuffer, F ? F.gonio : null, !F || !!F.silent);
  }

  function drawHistogram() {
    var result = P.histogram(histPts);
    els.hist.classList.toggle("dim", result.dim);
    Array.prototype.forEach.call(els.hist.children, function (bar, k) {
      setStyle(bar, "height", result.bars[k].height.toFixed(1) + "%");
      bar.classList.toggle("lit", result.bars[k].lit);
    });
  }

  function drawHistory() {
    if (!views.history) return;
    var pin = P.drawHistory(views.history, { target: currentTarget().lufs, values: histPts, span: histSpan,
                                             units: currentUnits(), I: F ? F.I : null, hoverX: page.historyHover });
    // What the pin says, for screen readers.
    var said = pin ? pin.value + ", " + pin.label : "Loudness history";
    if ($("lhCv").getAttribute("aria-label") !== said) $("lhCv").setAttribute("aria-label", said);
  }

  function addWaterfallRow() {
    var spec = views.spec;
    if (!spec) return;
    var size = P.waterfallSize(spec.w, spec.h, spec.r);
    if (waterfallBuffer.width !== size.W) waterfallBuffer.width = size.W;
    if (waterfallBuffer.height !== size.H) waterfallBuffer.height = size.H;
    P.addWaterfallRow(waterfallBuffer, F.spec, P.verticalRange("waterfall", S.range), S.slope, spec.r);
  }

  function restartWaterfall() {
    P.clearBuffer(waterfallBuffer);
  }

  function tick(time) {
    global.requestAnimationFrame(tick);
    var dt = page.lastTick ? Math.min(MAX_DT, (time - page.lastTick) / 1000) : 0;
    page.lastTick = time;
    // Meters move by the time since the frame they last showed, not since the last callback.
    page.pendingDt = Math.min(MAX_DT, page.pendingDt + dt);

    var start = now();
    var worked = false;
    if (fresh && F) {
      fresh = false;
      update(page.pendingDt);
      page.pendingDt = 0;
      if (currentView() === "waterfall") addWaterfallRow();
      drawAnalyser();
      drawGonio();
      if (dirty || time - page.lastSlow >= SLOW_REDRAW_MS) {
        drawHistogram();
        drawHistory();
        page.lastSlow = time;
      }
      dirty = false;
      worked = true;
    } else if (dirty) {
      drawAnalyser();
      if (F === null) drawGonio(); // its grid, before the first frame
      drawHistory();
      dirty = false;
      worked = true;
    }

    var cost = now() - start;
    if (worked && cost > 0.05) {
      perf.frames += 1;
      perf.total += cost;
      perf.avg = perf.total / perf.frames;
      if (cost > perf.max) perf.max = cost;
    }
  }

  // ----- layout

  function fit() {
    var L = P.LAYOUT;
    var edge = (L.MARGIN + L.CHASSIS) * 2;
    var scale = clamp(Math.min((global.innerWidth - edge) / L.DESIGN_WIDTH, (global.innerHeight - edge) / L.DESIGN_HEIGHT),
                      L.MIN_SCALE, L.MAX_SCALE);
    var minWidth = Math.round((L.DESIGN_WIDTH + edge) * scale);
    var minHeight = Math.round((L.DESIGN_HEIGHT + edge) * scale);
    doc.body.style.minWidth = minWidth + "px";
    doc.body.style.minHeight = minHeight + "px";

    var root = doc.documentElement;
    var areaWidth = Math.max(root.clientWidth, minWidth);
    var areaHeight = Math.max(root.clientHeight, minHeight);
    var app = $("app");
    app.style.width = areaWidth + "px";
    app.style.height = areaHeight + "px";
    var framedWidth = (L.DESIGN_WIDTH + 2 * L.CHASSIS) * scale;
    var framedHeight = (L.DESIGN_HEIGHT + 2 * L.CHASSIS) * scale;
    var chassis = $("chassis");
    chassis.style.left = (areaWidth - framedWidth) / 2 + "px";
    chassis.style.top = (areaHeight - framedHeight) / 2 + "px";
    chassis.style.transform = "scale(" + scale + ")";
    page.scale = scale;
    page.ratio = (global.devicePixelRatio || 1) * scale;

    var spec = $("specCv"), gonio = $("gonioCv"), history = $("lhCv");
    // Resized canvases are blank: everything is drawn again.
    shownAnalyser = null;
    silentFrames = 0;
    views.spec = P.sizeCanvas(spec, spec.clientWidth, spec.clientHeight, page.ratio);
    views.gonio = P.sizeCanvas(gonio, gonio.clientWidth, gonio.clientHeight, page.ratio);
    views.history = P.sizeCanvas(history, history.clientWidth, history.clientHeight, page.ratio);
    gonioBuffer.width = gonio.width;
    gonioBuffer.height = gonio.height;
    layoutMeters();
    restartWaterfall();
    dirty = true;
  }

  // ----- actions

  function clearSpectrumHolds() {
    holdSpec = filled(P.POINTS);
    holdBands = filled(P.BANDS);
    dirty = true;
  }

  function showToast(message) {
    var toast = $("toast");
    toast.textContent = message;
    toast.classList.add("shown");
    clearTimeout(page.toastTimer);
    page.toastTimer = setTimeout(function () { toast.classList.remove("shown"); }, TOAST_MS);
  }

  function pageReset() {
    engine.reset();
    clearSpectrumHolds();
    meters.forEach(function (m) {
      m.hold = NONE;
      m.age = 0;
      paintMeter(m);
    });
    histPts = [];
    histSpan = 0;
    resetMeasured = F ? F.measured : 0;
    dirty = true;
    showToast("Measurement reset");
  }

  function toggleHold() {
    engine.set("hold", !S.hold);
    clearSpectrumHolds();
  }

  function toggleAverage() {
    engine.set("average", !S.average);
  }

  var MENUS = {
    more: { menu: "moreMenu", button: "moreBtn" },
    range: { menu: "rangeMenu", button: "rangeBtn" },
    resolution: { menu: "resMenu", button: "resBtn" },
    settings: { menu: "settings", button: "settingsBtn" }
  };

  function setOpenMenu(name) {
    page.openMenu = name;
    Object.keys(MENUS).forEach(function (key) {
      var open = key === name;
      $(MENUS[key].menu).hidden = !open;
      $(MENUS[key].button).setAttribute("aria-expanded", open ? "true" : "false");
    });
  }

  function toggleMenu(name) {
    setOpenMenu(page.openMenu === name ? null : name);
  }

  function closeMenus() {
    if (page.openMenu !== null) setOpenMenu(null);
  }

  // ----- input

  function isTextField(node) {
    if (!node || !node.tagName) return false;
    if (node.isContentEditable) return true;
    var tag = node.tagName;
    return tag === "TEXTAREA" || tag === "SELECT" || (tag === "INPUT" && node.type !== "range" &&
                                                      node.type !== "checkbox" && node.type !== "button");
  }

  function onKeyDown(event) {
    if (isTextField(event.target)) return;
    if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
    var key = event.key;
    if (key === "Escape") {
      closeMenus();
      return;
    }
    if (event.repeat) return;
    if (key === "r" || key === "R") pageReset();
    else if (key === "h" || key === "H") toggleHold();
    else if (key === "a" || key === "A") toggleAverage();
    else if (Object.prototype.hasOwnProperty.call(KEY_VIEWS, key)) engine.set("view", KEY_VIEWS[key]);
    else return;
    event.preventDefault();
  }

  function plotPoint(canvas, event) {
    var rect = canvas.getBoundingClientRect();
    return { x: (event.clientX - rect.left) / page.scale, y: (event.clientY - rect.top) / page.scale };
  }

  function wire() {
    $("targets").addEventListener("click", function (event) {
      var button = event.target.closest("[data-target]");
      if (button) {
        engine.set("target", button.getAttribute("data-target"));
        closeMenus();
      }
    });
    $("moreBtn").addEventListener("click", function () { toggleMenu("more"); });
    $("settingsBtn").addEventListener("click", function () { toggleMenu("settings"); });
    $("rangeBtn").addEventListener("click", function () { toggleMenu("range"); });
    $("resBtn").addEventListener("click", function () { toggleMenu("resolution"); });

    $("rangeMenu").addEventListener("click", function (event) {
      var item = event.target.closest("[data-range]");
      if (!item) return;
      engine.set("range", item.getAttribute("data-range"));
      closeMenus();
    });
    $("resMenu").addEventListener("click", function (event) {
      var item = event.target.closest("[data-resolution]");
      if (!item) return;
      engine.set("resolution", item.getAttribute("data-resolution"));
      closeMenus();
    });

    $("slopes").addEventListener("click", function (event) {
      var button = event.target.closest("[data-slope]");
      if (button) engine.set("slope", Number(button.getAttribute("data-slope")));
    });
    $("loudnessScales").addEventListener("click", function (event) {
      var button = event.target.closest("[data-loudness-scale]");
      if (button) engine.set("loudnessScale", button.getAttribute("data-loudness-scale"));
    });
    $("unitChoices").addEventListener("click", function (event) {
      var button = event.target.closest("[data-units]");
      if (button) engine.set("units", button.getAttribute("data-units"));
    });
    $("resetBtn").addEventListener("click", pageReset);
    $("autoResetBtn").addEventListener("click", function () { engine.set("autoReset", S.autoReset === false); });
    Array.prototype.forEach.call(doc.querySelectorAll("[data-reset]"), function (head) {
      head.addEventListener("click", pageReset);
    });

    Array.prototype.forEach.call(doc.querySelectorAll(".tab"), function (tab) {
      tab.addEventListener("click", function () { engine.set("view", tab.getAttribute("data-view")); });
    });
    $("holdBtn").addEventListener("click", toggleHold);
    $("avgBtn").addEventListener("click", toggleAverage);

    var spec = $("specCv");
    spec.addEventListener("pointermove", function (event) {
      page.hover = plotPoint(spec, event);
      dirty = true;
    });
    spec.addEventListener("pointerleave", function () {
      page.hover = null;
      dirty = true;
    });
    spec.addEventListener("click", function () {
      if (!S.hold) return;
      clearSpectrumHolds();
      showToast("Peak hold cleared");
    });

    var history = $("lhCv");
    history.addEventListener("pointermove", function (event) {
      page.historyHover = plotPoint(history, event).x;
      dirty = true;
    });
    history.addEventListener("pointerleave", function () {
      page.historyHover = null;
      dirty = true;
    });

    doc.addEventListener("pointerdown", function (event) {
      if (page.openMenu === null) return;
      if (!event.target.closest(".menu, #moreBtn, #rangeBtn, #resBtn, #settingsBtn")) closeMenus();
    });

    // Inside the plug-in, links to the web open in the user's browser.
    doc.addEventListener("click", function (event) {
      var link = event.target.closest("a[data-external]");
      if (!link || !engine.native) return;
      event.preventDefault();
      engine.openUrl(link.href);
    });

    doc.addEventListener("keydown", onKeyDown);
    global.addEventListener("resize", fit);
  }

  // ----- start

  var bg = new URLSearchParams(global.location.search).get("bg");
  if (bg === "dark" || bg === "light") doc.body.classList.add("bg-" + bg);

  build();
  wire();
  fit();
  applyState();
  if (doc.fonts && doc.fonts.ready) doc.fonts.ready.then(function () { dirty = true; });
  global.requestAnimationFrame(tick);
})(window);
