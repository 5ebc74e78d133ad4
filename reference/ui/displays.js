// The Reference page's layout maths, number formats, texts and pictures. Everything that
// decides a number, a position, a colour or a text is a pure function here (exported for
// the tests); the canvas draw functions only paint what those return. Nothing touches the
// page at load time, so Node can require the module.
//
// Minus signs: every negative number the page writes as text uses the typographic minus
// (U+2212), including "\u2212\u221e" on the meters and the compare rows' signs. The
// placeholders for a missing value are two ASCII hyphens ("--", "--:--") and, in the
// compare panel, an em dash.
(function (root, factory) {
  "use strict";
  var api = factory();
  if (typeof module === "object" && module && module.exports) module.exports = api;
  else root.ReferenceDisplays = api;
})(typeof self !== "undefined" ? self : this, function () {
  "use strict";

  const MINUS = "\u2212";
  const NONE = "--";
  const EM_DASH = "\u2014";
  const SEP = " \u00b7 ";

  // ---- Layout -----------------------------------------------------------------------

  const LAYOUT = Object.freeze({
    DESIGN_WIDTH: 1440, DESIGN_HEIGHT: 960, MIN_K: 0.8, ABS_MIN_SCALE: 0.5, MAX_SCALE: 1.25, MARGIN: 16, CHASSIS: 4,
    MIN_WIDTH: Math.round(1440 * 0.8), MIN_HEIGHT: Math.round(960 * 0.8)
  });

  function isNum(v) {
    return typeof v === "number" && isFinite(v);
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  // Density, type and text-column factors, the stage's size and scale and the body's
  // minimum size for a window of w x h CSS pixels.
  function fit(w, h) {
    const L = LAYOUT;
    const edge = (L.MARGIN + L.CHASSIS) * 2;
    const aw = Math.max(0, isNum(w) ? w - edge : 0);
    const ah = Math.max(0, isNum(h) ? h - edge : 0);
    const k = clamp(Math.min(aw / L.DESIGN_WIDTH, ah / L.DESIGN_HEIGHT), L.MIN_K, 1);
    const kt = 0.92 + ((k - L.MIN_K) / (1 - L.MIN_K)) * 0.08;
    const kw = (1 + k) / 2;
    const stageWidth = L.DESIGN_WIDTH * k;
    const stageHeight = L.DESIGN_HEIGHT * k;
    const scale = Math.max(L.ABS_MIN_SCALE / L.MIN_K, Math.min(L.MAX_SCALE, aw / stageWidth, ah / stageHeight));
    return {
      k: k, kt: kt, kw: kw, scale: scale, stageWidth: stageWidth, stageHeight: stageHeight,
      minWidth: Math.round((stageWidth + 2 * L.CHASSIS) * scale + 2 * L.MARGIN),
      minHeight: Math.round((stageHeight + 2 * L.CHASSIS) * scale + 2 * L.MARGIN),
      vars: { "--k": k.toFixed(4), "--kt": kt.toFixed(4), "--kw": kw.toFixed(4) }
    };
  }

  // ---- Number formats and texts -----------------------------------------------------

  // d decimals, typographic minus for a negative value that does not round to zero.
  function fmtNum(v, d) {
    if (!isNum(v)) return NONE;
    const text = Math.abs(v).toFixed(d === undefined ? 1 : d);
    return v < 0 && Number(text) !== 0 ? MINUS + text : text;
  }

  function fmtLufs(v) {
    return fmtNum(v, 1) + " LUFS";
  }

  // Minutes (unpadded) and two-digit seconds of the nearest whole second: 8.0 -> 0:08,
  // 59.6 -> 1:00.
  function fmtDur(s) {
    if (!isNum(s)) return NONE + ":" + NONE;
    const whole = Math.max(0, Math.round(s));
    const seconds = whole % 60;
    return Math.floor(whole / 60) + ":" + (seconds < 10 ? "0" : "") + seconds;
  }

  function fileTitle(name) {
    const text = typeof name === "string" ? name : "";
    const dot = text.lastIndexOf(".");
    return dot > 0 ? text.slice(0, dot) : text;
  }

  function fileExtension(name) {
    const text = typeof name === "string" ? name : "";
    const dot = text.lastIndexOf(".");
    return dot > 0 && dot < text.length - 1 ? text.slice(dot + 1).toUpperCase() : "";
  }

  // The picker's small line above the title.
  function refLabel(entry) {
    return entry ? "Reference Track " + fmtDur(entry.dur) : "No reference loaded";
  }

  // The picker for the project's reference that could not be restored: why, and its name
  // with the way to find it again.
  function unavailableLabel(reason) {
    return "Reference " + (typeof reason === "string" && reason !== "" ? reason : "unavailable");
  }

  function locateTitle(name) {
    return name + " \u2014 locate\u2026";
  }

  // A reference cut short plays what it holds; the toast says how much.
  function endsEarlyToast(name, seconds) {
    return name + ": loaded " + (isFinite(seconds) ? Math.max(0, seconds) : 0).toFixed(1) + " s; the file ends early";
  }

  // A reference menu row's second line: duration, format and true peak.
  function refRowLine(entry) {
    const parts = [fmtDur(entry.dur)];
    const ext = fileExtension(entry.fileName);
    if (ext) parts.push(ext);
    return parts.join(SEP) + SEP + "TP " + fmtNum(analysisOf(entry).truePeakDb, 1);
  }

  function analysisOf(entry) {
    return (entry && entry.entry && entry.entry.analysis) || {};
  }

  function menuCount(n) {
    return n > 0 ? n + " loaded" : "";
  }

  function libraryText(n) {
    if (!(n > 0)) return "No references loaded";
    return n + (n === 1 ? " reference loaded" : " references loaded");
  }

  function loadedToast(title, lufs) {
    return "Reference loaded: " + title + SEP + fmtLufs(lufs);
  }

  // Placeholder cover from a file name: a hash of its UTF-16 units picks two hues.
  function artHues(seed) {
    const text = String(seed === undefined || seed === null ? "" : seed);
    let h = 0;
    for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
    const a = h % 360;
    return { hash: h, a: a, b: (a + 40) % 360 };
  }

  function artGrad(seed) {
    const hues = artHues(seed);
    return "radial-gradient(circle at 30% 30%, hsla(" + hues.a + ", 35%, 70%, 0.9), transparent 55%), " +
      "linear-gradient(160deg, hsl(" + hues.b + ", 25%, 28%), hsl(" + hues.a + ", 30%, 12%))";
  }

  // ---- Level match ------------------------------------------------------------------

  // matched: the engine applies a match (gains.target is a number); waiting: that match is
  // a saved or default one, as A has not been measured yet.
  function lmStatus(on, matchA, matchB, matched, waiting) {
    if (!on) return "OFF";
    if (waiting) return "ON" + SEP + "WAITING FOR YOUR MIX";
    if (isNum(matchA) && matchA < -0.05) return "ON" + SEP + "YOUR MIX " + fmtNum(matchA, 1) + " dB";
    if (isNum(matchB) && matchB < -0.05) return "ON" + SEP + "REFERENCE " + fmtNum(matchB, 1) + " dB";
    return "ON" + SEP + (matched ? "ALREADY MATCHED" : "NOT MATCHED");
  }

  // The panel's three loudness rows and its status line.
  function levelMatchTexts(on, refLufs, mixLufs, gains) {
    const g = gains || {};
    const matched = isNum(refLufs) && isNum(mixLufs) ? Math.min(refLufs, mixLufs) : NaN;
    return { ref: fmtLufs(refLufs), mix: fmtLufs(mixLufs), matched: fmtLufs(matched),
             status: lmStatus(!!on, g.matchA, g.matchB, isNum(g.target), g.waiting === true) };
  }

  // Whether the page must switch level match off: only without a reference of its own, once
  // a state has shown that the plug-in has none selected either (a project reopening with a
  // reference still decoding has its path set and keeps its level match), and only when
  // the match is on at all.
  function mustForceMatchOff(hasEntry, statesApplied, stateHasRef, on) {
    return !hasEntry && statesApplied > 0 && !stateHasRef && !!on;
  }

  // ---- Timeline offset ------------------------------------------------------------

  const OFFSET_LIMIT_MS = 3600000;

  // The offset field's text: milliseconds with up to one decimal, a minus sign for
  // negative values.
  function offsetText(ms) {
    const v = isNum(ms) ? Math.round(ms * 10) / 10 : 0;
    return (v < 0 ? MINUS : "") + String(Math.abs(v));
  }

  // What the user typed (a minus sign or a hyphen, a comma or a point), clamped; null when
  // it is not a number.
  function parseOffset(text) {
    const cleaned = String(text === undefined || text === null ? "" : text).trim().replace(MINUS, "-").replace(",", ".");
    if (!/^[-+]?(\d+\.?\d*|\.\d+)$/.test(cleaned)) return null;
    return clamp(Number(cleaned), -OFFSET_LIMIT_MS, OFFSET_LIMIT_MS);
  }

  // ---- Knobs ------------------------------------------------------------------------

  const KNOBS = Object.freeze({
    gain: Object.freeze({ min: -12, max: 12, def: 0, bipolar: true }),
    smooth: Object.freeze({ min: 0, max: 100, def: 50, bipolar: false })
  });
  const KNOB_SWEEP = 135;

  function knobClamp(knob, v) {
    return isNum(v) ? clamp(v, knob.min, knob.max) : knob.def;
  }

  function knobRange(knob) {
    return knob.max - knob.min;
  }

  // Vertical drag: 160 px for the whole range, a fifth of that with Shift.
  function knobDrag(knob, startValue, startY, y, fine) {
    const delta = ((startY - y) / 160) * knobRange(knob) * (fine ? 0.2 : 1);
    return knobClamp(knob, startValue + delta);
  }

  // One wheel event: down (positive delta) lowers the value by a sixtieth of the range.
  function knobWheel(knob, v, deltaY) {
    if (!isNum(deltaY) || deltaY === 0) return knobClamp(knob, v);
    return knobClamp(knob, v + (deltaY > 0 ? -1 : 1) * knobRange(knob) / 60);
  }

  // Arrow keys move a 48th of the range; null for any other key.
  function knobKey(knob, v, key) {
    const step = knobRange(knob) / 48;
    if (key === "ArrowUp" || key === "ArrowRight") return knobClamp(knob, v + step);
    if (key === "ArrowDown" || key === "ArrowLeft") return knobClamp(knob, v - step);
    return null;
  }

  // Pointer rotation in degrees, -135 at the minimum to +135 at the maximum.
  function knobAngle(knob, v) {
    return -KNOB_SWEEP + ((knobClamp(knob, v) - knob.min) / knobRange(knob)) * 2 * KNOB_SWEEP;
  }

  // The value arc, from the centre for a bipolar knob, else from the start.
  function knobArc(knob, v) {
    const angle = knobAngle(knob, v);
    const from = knob.bipolar ? 0 : -KNOB_SWEEP;
    return { from: Math.min(from, angle), to: Math.max(from, angle) };
  }

  function knobText(name, v) {
    if (name === "gain") return fmtNum(knobClamp(KNOBS.gain, v), 1) + " dB";
    return Math.round(knobClamp(KNOBS.smooth, v)) + "%";
  }

  // SVG path of an arc on a circle of radius r around (c, c), angles in degrees from the
  // top, clockwise.
  function arcPath(c, r, from, to) {
    if (!(to - from > 0.01)) return "";
    const a0 = ((from - 90) * Math.PI) / 180, a1 = ((to - 90) * Math.PI) / 180;
    const x0 = c + r * Math.cos(a0), y0 = c + r * Math.sin(a0);
    const x1 = c + r * Math.cos(a1), y1 = c + r * Math.sin(a1);
    return "M" + x0.toFixed(2) + " " + y0.toFixed(2) + "A" + r + " " + r + " 0 " + (to - from > 180 ? 1 : 0) +
      " 1 " + x1.toFixed(2) + " " + y1.toFixed(2);
  }

  // ---- Seek bar ---------------------------------------------------------------------

  function seekGeometry(position, duration) {
    const f = isNum(duration) && duration > 0 && isNum(position) ? clamp(position / duration, 0, 1) : 0;
    const fill = Math.round(f * 2000) / 20;
    return { fraction: f, fill: fill.toFixed(2) + "%",
             handle: "calc(5.5px + (100% - 11px) * " + f.toFixed(4) + ")" };
  }

  // Seconds for a pointer at x over a bar or the globe of the given width.
  function seekTime(x, width, duration) {
    if (!(isNum(width) && width > 0 && isNum(duration) && duration > 0 && isNum(x))) return 0;
    return clamp(x / width, 0, 1) * duration;
  }

  // ---- Spectrum curves --------------------------------------------------------------

  const DISPLAY_POINTS = 64;
  const CURVE_FLOOR = -95;
  const CURVE_TOP = -10;
  const DIM_DB = -12;
  const DISPLAY_RATIO = Math.pow(18000 / 30, 1 / (DISPLAY_POINTS - 1));

  // 64 log-spaced points from 30 Hz to 18 kHz, each the power mean of the bins of its band;
  // null without a spectrum.
  function realToDisplay(fft, binHz, out) {
    if (!fft || !(fft.length >= 2) || !isNum(binHz) || binHz <= 0) return null;
    const result = out || new Float64Array(DISPLAY_POINTS);
    const count = fft.length;
    const half = Math.sqrt(DISPLAY_RATIO);
    for (let i = 0; i < DISPLAY_POINTS; i++) {
      const f = 30 * Math.pow(DISPLAY_RATIO, i);
      const first = Math.min(count - 1, Math.max(1, Math.floor(f / half / binHz)));
      const last = Math.max(first, Math.min(count - 1, Math.ceil((f * half) / binHz)));
      let sum = 0;
      for (let b = first; b <= last; b++) sum += Math.pow(10, (isNum(fft[b]) ? fft[b] : -120) / 10);
      result[i] = 10 * Math.log10(Math.max(sum / (last - first + 1), 1e-12));
    }
    return result;
  }

  // What the engine applies to a source: its gain and, in dim mode, -12 dB.
  function sourceOffset(gains, source, mode) {
    const g = gains && isNum(gains[source]) ? gains[source] : 0;
    return g + (mode === "dim" ? DIM_DB : 0);
  }

  function curveX(i, W) {
    return 20 + (i / (DISPLAY_POINTS - 1)) * (W - 40);
  }

  function curveY(db, W) {
    return 0.92 * W - ((clamp(db, CURVE_FLOOR, CURVE_TOP) - CURVE_FLOOR) / (CURVE_TOP - CURVE_FLOOR)) * 0.68 * W;
  }

  // x, y pairs of a display spectrum offset by offset dB and clamped to -95 .. -10 dB.
  function curvePoints(display, offset, W, out) {
    const pts = out || new Float32Array(DISPLAY_POINTS * 2);
    for (let i = 0; i < DISPLAY_POINTS; i++) {
      pts[2 * i] = curveX(i, W);
      pts[2 * i + 1] = curveY(display[i] + offset, W);
    }
    return pts;
  }

  // ---- Meters -----------------------------------------------------------------------

  const METER = Object.freeze({ BAR: 360, INNER: 8, USABLE: 344, RANGE: 36, FLOOR: -60, FALL: 0.9, HOLD_FRAMES: 90,
                                HOLD_FALL: 0.25 });
  const METER_SCALE = Object.freeze([0, -6, -12, -18, -24, -30, -36]);

  function linToDb(v) {
    return 20 * Math.log10(Math.max(isNum(v) ? v : 0, 1e-6));
  }

  // Height in the bar's 344 usable pixels.
  function meterHeight(db) {
    return clamp((isNum(db) ? db + METER.RANGE : 0) / METER.RANGE, 0, 1) * METER.USABLE;
  }

  function meterScaleLabel(db) {
    return fmtNum(db, 0);
  }

  // A channel's peak in dB as heard: the frame's peak (the mean of both in mono) plus the
  // source's gain and dim; the floor without a frame.
  function channelDb(frame, channel, offset, mode) {
    if (!frame) return METER.FLOOR;
    const peak = mode === "mono" ? (frame.peakL + frame.peakR) / 2 : channel === "L" ? frame.peakL : frame.peakR;
    return linToDb(peak) + offset;
  }

  // Goals of both channels for the heard source and ghosts for the other one.
  function meterTargets(frames, gains, heard, mode) {
    const other = heard === "B" ? "A" : "B";
    const fh = frames ? frames[heard] : null, fo = frames ? frames[other] : null;
    const oh = sourceOffset(gains, heard, mode), oo = sourceOffset(gains, other, mode);
    return {
      L: { goal: channelDb(fh, "L", oh, mode), ghost: channelDb(fo, "L", oo, mode) },
      R: { goal: channelDb(fh, "R", oh, mode), ghost: channelDb(fo, "R", oo, mode) }
    };
  }

  function meterChannel() {
    return { level: METER.FLOOR, hold: METER.FLOOR, holdTime: 0 };
  }

  // One display frame of ballistics: instant rise, 0.9 dB fall; the hold stays 90 frames,
  // then falls 0.25 dB a frame, never below the level.
  function meterStep(ch, goal) {
    const g = isNum(goal) ? goal : METER.FLOOR;
    let level = g > ch.level ? g : Math.max(g, ch.level - METER.FALL);
    let hold = ch.hold, holdTime = ch.holdTime;
    if (level > hold) {
      hold = level;
      holdTime = METER.HOLD_FRAMES;
    } else {
      holdTime -= 1;
      if (holdTime < 0) hold = Math.max(level, hold - METER.HOLD_FALL);
    }
    return { level: level, hold: hold, holdTime: holdTime };
  }

  function meterReadout(hold) {
    if (!isNum(hold) || hold <= -59) return MINUS + "\u221e";
    if (hold > -0.05) return hold > 0 ? "+" + hold.toFixed(1) : "0.0";
    return fmtNum(hold, 1);
  }

  function meterLegend(heard, analysis, gains) {
    const tp = analysis && isNum(analysis.truePeakDb) ? analysis.truePeakDb : NaN;
    if (isNum(tp)) return "TP " + fmtNum(tp + sourceOffset(gains, heard, "stereo"), 1) + " dBTP";
    return (heard === "B" ? "A" : "B") + " GHOST";
  }

  // ---- Compare panel ----------------------------------------------------------------

  const COMPARE_ROWS = Object.freeze([
    Object.freeze({ key: "low", label: "Low end", ends: ["less", "more"] }),
    Object.freeze({ key: "mid", label: "Midrange", ends: ["less", "more"] }),
    Object.freeze({ key: "high", label: "High end", ends: ["less", "more"] }),
    Object.freeze({ key: "stereo", label: "Stereo", ends: ["narrow", "wide"] })
  ]);
  const COMPARE_RATE = 0.02;

  function bandsFinite(bands) {
    return !!bands && isNum(bands.low) && isNum(bands.mid) && isNum(bands.high);
  }

  // A source's averages from its file analysis, or null.
  function compareSeed(analysis) {
    if (!analysis || !bandsFinite(analysis.bands)) return null;
    const b = analysis.bands;
    return { low: b.low, mid: b.mid, high: b.high, width: isNum(analysis.width) ? analysis.width : 50 };
  }

  // The averages after one live frame: unusable frames change nothing, the first usable one
  // sets them, later ones move each value 2 % of the way.
  function compareFeed(avg, frame) {
    if (!frame || frame.silent || !bandsFinite(frame.bands) || !isNum(frame.width)) return avg;
    const b = frame.bands;
    if (!avg) return { low: b.low, mid: b.mid, high: b.high, width: frame.width };
    return {
      low: avg.low + (b.low - avg.low) * COMPARE_RATE,
      mid: avg.mid + (b.mid - avg.mid) * COMPARE_RATE,
      high: avg.high + (b.high - avg.high) * COMPARE_RATE,
      width: avg.width + (frame.width - avg.width) * COMPARE_RATE
    };
  }

  function comparePoint(value, scale) {
    return clamp(50 + (value / scale) * 50, 4, 96);
  }

  function compareLabel(diff, stereo) {
    const limit = stereo ? 100 : 12;
    const clamped = clamp(diff, -limit, limit);
    const sign = clamped >= 0 ? "+" : MINUS;
    const prefix = !stereo && Math.abs(diff) > limit ? ">" : "";
    return stereo ? prefix + sign + Math.round(Math.abs(clamped)) + " %"
                  : prefix + sign + Math.abs(clamped).toFixed(1) + " dB";
  }

  // Each row's label and both points (percent of the row); an em dash and centred points
  // when a value is missing. Band levels are relative to the whole range (music reads about
  // +10 dB low and -5 dB high), so a band's pair is centred on its mean and the +-8 dB scale
  // shows how far apart they are; widths sit on a +-40 % scale around 50 %.
  function compareRows(avgA, avgB) {
    return COMPARE_ROWS.map(function (row) {
      const stereo = row.key === "stereo";
      const field = stereo ? "width" : row.key;
      const a = avgA ? avgA[field] : NaN, b = avgB ? avgB[field] : NaN;
      if (!isNum(a) || !isNum(b)) return { key: row.key, label: row.label, text: EM_DASH, a: 50, b: 50, diff: NaN };
      const scale = stereo ? 40 : 8;
      const centre = stereo ? 50 : (a + b) / 2;
      return { key: row.key, label: row.label, text: compareLabel(a - b, stereo), diff: a - b,
               a: comparePoint(a - centre, scale), b: comparePoint(b - centre, scale) };
    });
  }

  // ---- Star field -------------------------------------------------------------------

  // A lattice every 6 degrees of latitude plus 500 random stars. random() is the source of
  // the random ones (Math.random by default).
  function buildStars(random) {
    const rnd = typeof random === "function" ? random : Math.random;
    const list = [];
    for (let lat = -84; lat <= 84; lat += 6) {
      const phi = ((90 - lat) * Math.PI) / 180;
      const count = Math.max(6, Math.round(60 * Math.sin(phi)));
      for (let k = 0; k < count; k++) list.push([(2 * Math.PI * k) / count, phi, 1.5, 0.85]);
    }
    for (let k = 0; k < 500; k++) {
      const theta = 2 * Math.PI * rnd();
      const phi = Math.acos(clamp(2 * rnd() - 1, -1, 1));
      list.push([theta, phi, 0.5 + 1.2 * rnd(), 0.2 + 0.5 * rnd()]);
    }
    const n = list.length;
    const stars = { count: n, theta: new Float32Array(n), phi: new Float32Array(n), size: new Float32Array(n),
                    alpha: new Float32Array(n), sinPhi: new Float32Array(n), cosPhi: new Float32Array(n) };
    for (let i = 0; i < n; i++) {
      stars.theta[i] = list[i][0];
      stars.phi[i] = list[i][1];
      stars.size[i] = list[i][2];
      stars.alpha[i] = list[i][3];
      stars.sinPhi[i] = Math.sin(list[i][1]);
      stars.cosPhi[i] = Math.cos(list[i][1]);
    }
    return stars;
  }

  function starProjection(count) {
    return { visible: 0, index: new Int32Array(count), x: new Float32Array(count), y: new Float32Array(count),
             alpha: new Float32Array(count), radius: new Float32Array(count), side: new Uint8Array(count) };
  }

  // The stars facing the viewer at this rotation: screen position, alpha and radius on a
  // globe of radius R, and the half they are on (0 left, 1 right).
  function projectStars(stars, rotation, R, out) {
    const p = out || starProjection(stars.count);
    let n = 0;
    for (let i = 0; i < stars.count; i++) {
      const a = stars.theta[i] + rotation;
      const s = stars.sinPhi[i];
      const z = s * Math.sin(a);
      if (z < -0.15) continue;
      const x = R + 0.97 * R * s * Math.cos(a);
      const depth = (z + 0.15) / 1.15;
      p.index[n] = i;
      p.x[n] = x;
      p.y[n] = R + 0.97 * R * stars.cosPhi[i];
      p.alpha[n] = stars.alpha[i] * depth * depth;
      p.radius[n] = stars.size[i] * (0.6 + 0.7 * depth);
      p.side[n] = x < R ? 0 : 1;
      n++;
    }
    p.visible = n;
    return p;
  }

  // ---- Globe light and shading ------------------------------------------------------

  const COLOURS = Object.freeze({
    curveA: "196, 176, 255", curveB: "255, 190, 150", starB: "255, 190, 150", starA: "190, 225, 205",
    lightA: "170, 150, 255", lightB: "255, 172, 130", ribbonA: "130, 115, 215", ribbonB: "201, 130, 93"
  });

  // Opacity of the dark veil over each half: the half not heard is shaded.
  function shadeAlphas(emphasis) {
    const e = clamp(isNum(emphasis) ? emphasis : 1, 0, 1);
    return { left: (1 - e) * 0.38, right: e * 0.38 };
  }

  function emphasisStep(emphasis, heard) {
    return emphasis + ((heard === "B" ? 0 : 1) - emphasis) * 0.12;
  }

  // The audio-reactive light from the globe values, or null when there is too little.
  function reactiveLight(v, heard, R) {
    if (!v || !(v.amount >= 0.01)) return null;
    const amount = v.amount;
    const spread = 120 + 170 * v.width;
    const bloom = amount * (0.04 * v.energy + 0.12 * v.transient);
    const span = 0.3 + 1.2 * v.width;
    const arcAlpha = amount * 0.07 * v.energy;
    return {
      colour: heard === "B" ? COLOURS.lightB : COLOURS.lightA,
      centre: { x: R, y: R, r0: 40, r1: 150 + 110 * v.low, alpha: amount * (0.05 + 0.14 * v.low) },
      blooms: [
        { x: R - spread, y: R, r0: 20, r1: 330, alpha: bloom * Math.max(0, 1 - 0.7 * v.balance) },
        { x: R + spread, y: R, r0: 20, r1: 330, alpha: bloom * Math.max(0, 1 + 0.7 * v.balance) }
      ],
      arcs: [
        { radius: R - 26, width: 14, start: Math.PI - span / 2, end: Math.PI + span / 2, alpha: arcAlpha },
        { radius: R - 26, width: 14, start: -span / 2, end: span / 2, alpha: arcAlpha }
      ]
    };
  }

  // ---- Reference overview -----------------------------------------------------------

  // One vertical stroke per min/max pair, spread over span = sourceDuration / duration of
  // the globe's width; null without an overview or a duration.
  function overviewColumns(waveform, sourceDuration, duration, W, R) {
    if (!waveform || !(waveform.length >= 2) || !(duration > 0)) return null;
    const columns = Math.floor(waveform.length / 2);
    const span = isNum(sourceDuration) && sourceDuration > 0 ? sourceDuration / duration : 1;
    const x = new Float32Array(columns), y0 = new Float32Array(columns), y1 = new Float32Array(columns);
    for (let i = 0; i < columns; i++) {
      const lo = waveform[2 * i], hi = waveform[2 * i + 1];
      x[i] = (i / columns) * W * span;
      y0[i] = R + (isNum(lo) ? lo : 0) * 0.55 * R;
      y1[i] = R + (isNum(hi) ? hi : 0) * 0.55 * R + 0.6;
    }
    return { columns: columns, span: span, width: Math.max(1, W / columns), x: x, y0: y0, y1: y1 };
  }

  function playheadX(position, duration, W) {
    if (!(isNum(duration) && duration > 0)) return null;
    return clamp((isNum(position) ? position : 0) / duration, 0, 1) * W;
  }

  // ---- Side ribbons -----------------------------------------------------------------

  // The lines never leave the band TOP .. TOP + BAND (260 ± 118 and their width), so the
  // canvas covers only that band of the 520 square: less for the page to repaint.
  const RIBBON = Object.freeze({ SIZE: 520, LINES: 9, STEP: 8, POINTS: 66, TOP: 134, BAND: 252 });

  function ribbonLevel(frame) {
    return frame ? Math.min(1, Math.max(frame.peakL, frame.peakR) * 1.4) : 0;
  }

  // y of line k at x = 0, 8, .. 520.
  function ribbonLine(k, t, level, phase, out) {
    const ys = out || new Float32Array(RIBBON.POINTS);
    const swing = 70 * (0.25 + 0.75 * level);
    for (let j = 0; j < RIBBON.POINTS; j++) {
      const u = (j * RIBBON.STEP) / RIBBON.SIZE;
      ys[j] = 260 + (k - 4) * 12 + Math.sin(5 * u + 1.6 * t + phase + 0.3 * k) * swing * Math.sin(Math.PI * u);
    }
    return ys;
  }

  function ribbonStyle(k, e) {
    const middle = k === 4;
    return { alpha: (middle ? 0.55 : 0.12) * (0.3 + 0.7 * e), width: middle ? 1.8 : 1 };
  }

  // ---- Canvas drawing ---------------------------------------------------------------

  // The swap button over the globe and the disc's shadow, in CSS pixels.
  const SWAP = Object.freeze({ RADIUS: 38, RING: 6, SHADOW_Y: 10, SHADOW_BLUR: 26 });
  const DISC_SHADOW = Object.freeze({ Y: 24, BLUR: 48, MARGIN: 80 });
  const SHADE_RGB = "10, 16, 12";
  const MONO_BAND = 120;

  function rgba(rgb, a) {
    return "rgba(" + rgb + ", " + Math.round(clamp(a, 0, 1) * 1000) / 1000 + ")";
  }

  // Canvases keep their drawing space (920 for the globe, 520 for the ribbons) whatever
  // their backing store: it holds the device pixels the canvas covers, so a standard
  // display rasterises a quarter of what a high-density one does.
  function backingSize(cssSize, ratio) {
    return Math.max(1, Math.round((isNum(cssSize) ? cssSize : 0) * (isNum(ratio) && ratio > 0 ? ratio : 1)));
  }

  // Clears the whole backing store and leaves the context drawing in its own space.
  function begin(ctx, scale) {
    const s = isNum(scale) && scale > 0 ? scale : 1;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = "source-over";
    ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
    ctx.setTransform(s, 0, 0, s, 0, 0);
  }

  // The globe's unchanging base (disc shading, the warm right half, rim light and bloom),
  // painted once per size into its own layer under the animated canvas.
  function paintGlobeBase(ctx, W, scale) {
    const R = W / 2;
    begin(ctx, scale);
    ctx.save();
    ctx.beginPath();
    ctx.arc(R, R, R, 0, 2 * Math.PI);
    ctx.clip();
    let g = ctx.createRadialGradient(0.72 * R, 0.62 * R, 0.1 * R, R, R, R);
    g.addColorStop(0, "#4a6256");
    g.addColorStop(0.55, "#2c4238");
    g.addColorStop(1, "#13201a");
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, W, W);

    g = ctx.createRadialGradient(1.3 * R, 0.65 * R, 0.1 * R, R, R, R);
    g.addColorStop(0, "rgba(190, 110, 75, 0.8)");
    g.addColorStop(0.6, "rgba(90, 50, 38, 0.8)");
    g.addColorStop(1, "rgba(25, 14, 12, 0.9)");
    ctx.fillStyle = g;
    ctx.fillRect(R, 0, R, W);

    g = ctx.createRadialGradient(0.3 * R, 0.25 * R, 0, 0.3 * R, 0.25 * R, 1.1 * R);
    g.addColorStop(0, "rgba(141, 202, 255, 0.22)");
    g.addColorStop(0.5, "rgba(141, 202, 255, 0.05)");
    g.addColorStop(1, "rgba(141, 202, 255, 0)");
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, W, W);

    g = ctx.createRadialGradient(1.45 * R, 1.5 * R, 0, 1.45 * R, 1.5 * R, 1.1 * R);
    g.addColorStop(0, "rgba(157, 94, 255, 0.2)");
    g.addColorStop(1, "rgba(157, 94, 255, 0)");
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, W, W);
    ctx.restore();
  }

  // What lies over the animated globe and never changes with the sound, painted once per
  // size: the vignette, the split line, the rim's inner edge and the swap button's shadow
  // and ring. css is the drawing units per CSS pixel (the button and the lines keep their
  // CSS sizes at every density), device the backing pixels per CSS pixel (canvas blurs are
  // measured in backing pixels).
  function paintGlobeOverlay(ctx, W, scale, css, device) {
    const R = W / 2;
    const u = isNum(css) && css > 0 ? css : 1;
    const dev = isNum(device) && device > 0 ? device : 1;
    begin(ctx, scale);
    ctx.save();
    ctx.beginPath();
    ctx.arc(R, R, R, 0, 2 * Math.PI);
    ctx.clip();

    let g = ctx.createRadialGradient(R, R, 0.6 * R, R, R, R);
    g.addColorStop(0, "rgba(0, 0, 0, 0)");
    g.addColorStop(1, "rgba(0, 0, 0, 0.45)");
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, W, W);

    g = ctx.createLinearGradient(0, 0, 0, W);
    g.addColorStop(0, "rgba(255, 255, 255, 0)");
    g.addColorStop(0.3, "rgba(255, 255, 255, 0.22)");
    g.addColorStop(0.7, "rgba(255, 255, 255, 0.22)");
    g.addColorStop(1, "rgba(255, 255, 255, 0)");
    ctx.fillStyle = g;
    ctx.fillRect(R - u / 2, 0, u, W);

    // Rim: a one-pixel light edge and a two-pixel highlight along the top.
    ctx.strokeStyle = "rgba(255, 255, 255, 0.12)";
    ctx.lineWidth = u;
    ctx.beginPath();
    ctx.arc(R, R, R - u / 2, 0, 2 * Math.PI);
    ctx.stroke();
    ctx.fillStyle = "rgba(255, 255, 255, 0.06)";
    ctx.beginPath();
    ctx.arc(R, R, R, 0, 2 * Math.PI);
    ctx.arc(R, R + 2 * u, R, 0, 2 * Math.PI);
    ctx.fill("evenodd");

    // The swap button (76 CSS pixels) sits in the middle: its ring, then its drop shadow,
    // both outside the button.
    const b = SWAP.RADIUS * u;
    ctx.beginPath();
    ctx.arc(R, R, b + SWAP.RING * u, 0, 2 * Math.PI);
    ctx.arc(R, R, b, 0, 2 * Math.PI);
    ctx.fillStyle = "rgba(255, 255, 255, 0.05)";
    ctx.fill("evenodd");
    ctx.beginPath();
    ctx.rect(0, 0, W, W);
    ctx.arc(R, R, b, 0, 2 * Math.PI);
    ctx.clip("evenodd");
    dropShadow(ctx, R, R, b, SWAP.SHADOW_Y * dev, SWAP.SHADOW_BLUR * dev, "rgba(0, 0, 0, 0.45)");
    ctx.restore();
  }

  // A circle's blurred shadow; callers clip the circle itself away, so only the shadow
  // outside it shows. Offsets and blur are in backing pixels, as canvas shadows are.
  function dropShadow(ctx, x, y, r, dy, blur, colour) {
    ctx.shadowColor = colour;
    ctx.shadowBlur = blur;
    ctx.shadowOffsetX = 0;
    ctx.shadowOffsetY = dy;
    ctx.fillStyle = "#000";
    ctx.beginPath();
    ctx.arc(x, y, r, 0, 2 * Math.PI);
    ctx.fill();
    ctx.shadowColor = "rgba(0, 0, 0, 0)";
    ctx.shadowBlur = 0;
    ctx.shadowOffsetY = 0;
  }

  // The disc's drop shadow and hairline edge, painted once per size into a layer behind the
  // globe that reaches margin CSS pixels beyond it on every side; size is the globe's CSS
  // size and device the backing pixels per CSS pixel.
  function paintDiscShadow(ctx, size, margin, device) {
    const dev = isNum(device) && device > 0 ? device : 1;
    const R = size / 2, c = margin + R;
    begin(ctx, dev);
    ctx.save();
    ctx.beginPath();
    ctx.rect(0, 0, size + 2 * margin, size + 2 * margin);
    ctx.arc(c, c, R, 0, 2 * Math.PI);
    ctx.clip("evenodd");
    dropShadow(ctx, c, c, R, DISC_SHADOW.Y * dev, DISC_SHADOW.BLUR * dev, "rgba(20, 32, 26, 0.32)");
    ctx.beginPath();
    ctx.arc(c, c, R + 1, 0, 2 * Math.PI);
    ctx.arc(c, c, R, 0, 2 * Math.PI);
    ctx.fillStyle = "rgba(44, 58, 51, 0.25)";
    ctx.fill("evenodd");
    ctx.restore();
  }

  // Stars are filled in batches of one colour and one of 16 opacities: a path per batch
  // keeps the canvas work per frame small.
  const STAR_STEPS = 16;
  const starBuckets = { count: new Int32Array(2 * STAR_STEPS), start: new Int32Array(2 * STAR_STEPS), order: null };

  function drawStars(ctx, p) {
    const nb = 2 * STAR_STEPS;
    const count = starBuckets.count, start = starBuckets.start;
    if (!starBuckets.order || starBuckets.order.length < p.x.length) starBuckets.order = new Int32Array(p.x.length);
    const order = starBuckets.order;
    count.fill(0);
    const bucketOf = function (n) {
      return p.side[n] * STAR_STEPS + Math.min(STAR_STEPS - 1, Math.round(p.alpha[n] * (STAR_STEPS - 1)));
    };
    for (let n = 0; n < p.visible; n++) count[bucketOf(n)]++;
    let at = 0;
    for (let b = 0; b < nb; b++) {
      start[b] = at;
      at += count[b];
    }
    for (let n = 0; n < p.visible; n++) order[start[bucketOf(n)]++] = n;
    at = 0;
    for (let b = 0; b < nb; b++) {
      const end = start[b];
      const step = b % STAR_STEPS;
      if (end > at && step > 0) {
        ctx.globalAlpha = step / (STAR_STEPS - 1);
        ctx.fillStyle = b < STAR_STEPS ? "rgb(" + COLOURS.starA + ")" : "rgb(" + COLOURS.starB + ")";
        ctx.beginPath();
        for (let j = at; j < end; j++) {
          const n = order[j];
          ctx.moveTo(p.x[n] + p.radius[n], p.y[n]);
          ctx.arc(p.x[n], p.y[n], p.radius[n], 0, 2 * Math.PI);
        }
        ctx.fill();
      }
      at = end;
    }
    ctx.globalAlpha = 1;
  }

  function radialFill(ctx, x, y, r0, r1, rgb, alpha) {
    if (!(alpha > 0.002)) return;
    const g = ctx.createRadialGradient(x, y, r0, x, y, r1);
    g.addColorStop(0, rgba(rgb, alpha));
    g.addColorStop(1, rgba(rgb, 0));
    ctx.fillStyle = g;
    ctx.fillRect(x - r1, y - r1, 2 * r1, 2 * r1);
  }

  function drawReactive(ctx, light) {
    if (!light) return;
    ctx.globalCompositeOperation = "lighter";
    const c = light.centre;
    radialFill(ctx, c.x, c.y, c.r0, c.r1, light.colour, c.alpha);
    for (const b of light.blooms) radialFill(ctx, b.x, b.y, b.r0, b.r1, light.colour, b.alpha);
    ctx.lineCap = "round";
    for (const a of light.arcs) {
      if (!(a.alpha > 0.002)) continue;
      ctx.strokeStyle = rgba(light.colour, a.alpha);
      ctx.lineWidth = a.width;
      ctx.beginPath();
      ctx.arc(c.x, c.y, a.radius, a.start, a.end);
      ctx.stroke();
    }
    ctx.lineCap = "butt";
    ctx.globalCompositeOperation = "source-over";
  }

  function drawOverview(ctx, cols, rgb, e) {
    if (!cols) return;
    ctx.beginPath();
    for (let i = 0; i < cols.columns; i++) {
      ctx.moveTo(cols.x[i], cols.y0[i]);
      ctx.lineTo(cols.x[i], cols.y1[i]);
    }
    const alpha = 0.18 + 0.45 * e;
    // A soft glow as a wider faint stroke: a canvas shadow blur costs several
    // milliseconds a frame when the page is drawn in software.
    if (e > 0.05) {
      ctx.strokeStyle = rgba(rgb, alpha * 0.22);
      ctx.lineWidth = cols.width + 8 * e;
      ctx.stroke();
    }
    ctx.strokeStyle = rgba(rgb, alpha);
    ctx.lineWidth = cols.width;
    ctx.stroke();
  }

  // The overview only changes with its reference, its span and its emphasis, so it is
  // painted into a layer of its own and copied in; emphasis is kept to 2 % steps. Without a
  // document to make a layer (Node) it is drawn directly.
  const overviewCache = { layer: null, key: null, waveform: null };

  function paintOverview(ctx, o, W, scale, e) {
    const doc = ctx.canvas && ctx.canvas.ownerDocument;
    const eq = Math.round(clamp(e, 0, 1) * 50) / 50;
    const span = isNum(o.sourceDuration) && o.sourceDuration > 0 && o.duration > 0 ? o.sourceDuration / o.duration : 1;
    if (!doc) {
      drawOverview(ctx, overviewColumns(o.waveform, o.sourceDuration, o.duration, W, W / 2), COLOURS.curveB, eq);
      return;
    }
    const key = [eq, span.toFixed(5), ctx.canvas.width, ctx.canvas.height].join("|");
    let layer = overviewCache.layer;
    if (!layer) layer = overviewCache.layer = doc.createElement("canvas");
    if (overviewCache.key !== key || overviewCache.waveform !== o.waveform) {
      if (layer.width !== ctx.canvas.width) layer.width = ctx.canvas.width;
      if (layer.height !== ctx.canvas.height) layer.height = ctx.canvas.height;
      const lctx = layer.getContext("2d");
      begin(lctx, scale);
      drawOverview(lctx, overviewColumns(o.waveform, o.sourceDuration, o.duration, W, W / 2), COLOURS.curveB, eq);
      overviewCache.key = key;
      overviewCache.waveform = o.waveform;
    }
    ctx.drawImage(layer, 0, 0, W, W);
  }

  function drawPlayhead(ctx, x, W) {
    if (x === null) return;
    ctx.fillStyle = "rgba(255, 255, 255, 0.12)";
    ctx.fillRect(0, 0, x, W);
    ctx.fillStyle = "rgba(255, 255, 255, 0.85)";
    ctx.fillRect(x - 1, 0, 2, W);
  }

  function traceCurve(ctx, pts) {
    const n = pts.length / 2;
    ctx.moveTo(pts[0], pts[1]);
    for (let i = 1; i < n - 1; i++) {
      ctx.quadraticCurveTo(pts[2 * i], pts[2 * i + 1], (pts[2 * i] + pts[2 * i + 2]) / 2, (pts[2 * i + 1] + pts[2 * i + 3]) / 2);
    }
    ctx.lineTo(pts[2 * n - 2], pts[2 * n - 1]);
  }

  function drawCurve(ctx, pts, rgb, e, W) {
    const R = W / 2;
    const alpha = 0.45 + 0.55 * e;
    const n = pts.length / 2;
    ctx.beginPath();
    traceCurve(ctx, pts);
    ctx.lineTo(pts[2 * n - 2], W);
    ctx.lineTo(pts[0], W);
    ctx.closePath();
    const g = ctx.createLinearGradient(0, 0.5 * R, 0, W);
    g.addColorStop(0, rgba(rgb, 0.3 * alpha));
    g.addColorStop(1, rgba(rgb, 0));
    ctx.fillStyle = g;
    ctx.fill();

    ctx.beginPath();
    traceCurve(ctx, pts);
    const width = 1.8 + 1.4 * e, blur = 10 + 14 * e, opacity = 0.5 + 0.5 * e;
    ctx.lineJoin = "round";
    ctx.strokeStyle = rgba(rgb, 0.07 * opacity);
    ctx.lineWidth = width + blur;
    ctx.stroke();
    ctx.strokeStyle = rgba(rgb, 0.16 * opacity);
    ctx.lineWidth = width + blur * 0.4;
    ctx.stroke();
    ctx.strokeStyle = rgba(rgb, opacity);
    ctx.lineWidth = width;
    ctx.stroke();
  }

  // The animated globe layer: stars, light, overview and spectrum curves. m holds W, t,
  // emphasis, heard, view, mode, gains, stars and their projection, light (reactive
  // values), display spectra {A, B} (64 points or null), overview {waveform,
  // sourceDuration, duration, position} and scratch point arrays.
  function drawGlobe(ctx, m) {
    const W = m.W, R = W / 2;
    // Everything is flattened into this one canvas (base, shade, light, overlays) and
    // clipped to the disc: the page then repaints a single picture where the globe moves.
    // The base layer, transparent outside the disc, replaces the whole picture in one pass.
    if (m.base) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.globalAlpha = 1;
      ctx.globalCompositeOperation = "copy";
      ctx.drawImage(m.base, 0, 0);
      ctx.globalCompositeOperation = "source-over";
      ctx.setTransform(m.scale, 0, 0, m.scale, 0, 0);
    } else {
      begin(ctx, m.scale);
    }
    ctx.save();
    ctx.beginPath();
    ctx.arc(R, R, R, 0, 2 * Math.PI);
    ctx.clip();
    const shade = shadeAlphas(m.emphasis);
    if (shade.left > 0.002) {
      ctx.fillStyle = rgba(SHADE_RGB, shade.left);
      ctx.fillRect(0, 0, R, W);
    }
    if (shade.right > 0.002) {
      ctx.fillStyle = rgba(SHADE_RGB, shade.right);
      ctx.fillRect(R, 0, R, W);
    }
    drawStars(ctx, projectStars(m.stars, 0.35 * m.t, R, m.projection));
    drawReactive(ctx, reactiveLight(m.light, m.heard, R));
    const order = m.heard === "B" ? ["A", "B"] : ["B", "A"];
    const emphasisOf = (s) => (s === "A" ? m.emphasis : 1 - m.emphasis);
    if (m.view !== "spectrum" && m.overview) {
      const o = m.overview;
      paintOverview(ctx, o, W, m.scale, emphasisOf("B"));
      drawPlayhead(ctx, playheadX(o.position, o.duration, W), W);
    }
    if (m.view !== "waveform") {
      for (const s of order) {
        const display = m.spectra[s];
        if (!display) continue;
        const pts = curvePoints(display, sourceOffset(m.gains, s, m.mode), W, m.points && m.points[s]);
        drawCurve(ctx, pts, s === "A" ? COLOURS.curveA : COLOURS.curveB, emphasisOf(s), W);
      }
    }
    if (m.mode === "mono") {
      ctx.fillStyle = "rgba(255, 255, 255, 0.06)";
      ctx.fillRect(R - MONO_BAND / 2, 0, MONO_BAND, W);
    } else if (m.mode === "dim") {
      ctx.fillStyle = rgba(SHADE_RGB, 0.3);
      ctx.fillRect(0, 0, W, W);
    }
    if (m.overlay) ctx.drawImage(m.overlay, 0, 0, W, W);
    ctx.restore();
  }

  // One side ribbon: nine drifting lines, livelier with the source's level; nothing when
  // skipped.
  function drawRibbon(ctx, scale, t, level, phase, rgb, e, skip, scratch) {
    begin(ctx, scale);
    if (skip) return;
    ctx.translate(0, -RIBBON.TOP);
    for (let k = 0; k < RIBBON.LINES; k++) {
      const ys = ribbonLine(k, t, level, phase, scratch);
      const style = ribbonStyle(k, e);
      ctx.beginPath();
      ctx.moveTo(0, ys[0]);
      for (let j = 1; j < RIBBON.POINTS; j++) ctx.lineTo(j * RIBBON.STEP, ys[j]);
      ctx.strokeStyle = rgba(rgb, style.alpha);
      ctx.lineWidth = style.width;
      ctx.stroke();
    }
  }

  return {
    // layout and formats
    LAYOUT, fit, fmtNum, fmtLufs, fmtDur, fileTitle, fileExtension, refLabel, unavailableLabel, locateTitle, endsEarlyToast, refRowLine, menuCount, libraryText,
    loadedToast, artHues, artGrad, MINUS, NONE, EM_DASH,
    // level match, knobs, seek bar
    lmStatus, levelMatchTexts, mustForceMatchOff, KNOBS, knobClamp, knobDrag, knobWheel, knobKey, knobAngle, knobArc, knobText, arcPath,
    seekGeometry, seekTime, offsetText, parseOffset,
    // spectra
    DISPLAY_POINTS, realToDisplay, sourceOffset, curveX, curveY, curvePoints,
    // meters
    METER, METER_SCALE, linToDb, meterHeight, meterScaleLabel, meterTargets, meterChannel, meterStep, meterReadout,
    meterLegend,
    // compare
    COMPARE_ROWS, compareSeed, compareFeed, compareRows, compareLabel, comparePoint,
    // globe, overview, ribbons
    COLOURS, buildStars, starProjection, projectStars, shadeAlphas, emphasisStep, reactiveLight, overviewColumns,
    playheadX, RIBBON, ribbonLevel, ribbonLine, ribbonStyle,
    // drawing
    SWAP, DISC_SHADOW, backingSize, paintGlobeBase, paintGlobeOverlay, paintDiscShadow, drawGlobe, drawRibbon
  };
});
