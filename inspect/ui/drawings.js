// The Inspect page's pictures on 2D canvases: the six card plots, the waveform with
// its playhead, the globe behind the score, the score ring helpers and the generated
// covers. The geometry is kept in pure functions (exported for the tests); the draw
// functions only paint what those return. Nothing here touches the page at load time,
// so Node can require the module.
(function (root, factory) {
  "use strict";
  var api = factory();
  if (typeof module === "object" && module.exports) module.exports = api;
  else root.InsDrawings = api;
})(typeof self !== "undefined" ? self : this, function () {
  "use strict";

  // ---- Colours and type -------------------------------------------------------------

  const GREEN = "#2fb574";
  const AMBER = "#f2b136";
  const VIOLET = "#8f66f7";
  const BLUE = "#5ba4ff";
  const LILAC = "#c9b6ff";
  const MUTED = "#8a938c";
  const INK = "#17181c";
  const CARD = "#fbfaf7";
  const LIGHT_GREEN = "#b7ead0";
  const FAINT = "rgba(23, 24, 28, 0.12)";
  const FAINT_AREA = "rgba(23, 24, 28, 0.06)";
  const GRID = "rgba(23, 24, 28, 0.09)";
  const PLAYED = "#c3bcd3";
  const LABEL_FONT = "10px ui-monospace, \"SF Mono\", Menlo, Consolas, \"DejaVu Sans Mono\", monospace";

  // For canvases redrawn while animating (globe, waveform): a low-latency canvas skips
  // the compositor's copy of the whole bitmap on every update, which in software
  // rendering costs more than the drawing itself.
  const LOW_LATENCY = Object.freeze({ desynchronized: true });

  const LABEL_BAND = 18; // label strip under the bar plots and the frequency plot
  const LOUDNESS_BINS = 17;
  const CREST_COLUMNS = 22;
  const TP_MIN = -12;
  const TP_MAX = 0;
  const F_LOW = 20;
  const DECADES = 3; // 20 Hz .. 20 kHz
  const LOW_END_HZ = 150;
  const CURVE_RANGE_DB = 36;
  const THIRDS = 29;

  const RING_RADIUS = 242;
  const RING_FRAME = 500;
  const GLOBE_SIZE = 896;
  const GLOBE_RADIUS = 448;
  const COVER_SIZE = 144;

  // ---- Small helpers ----------------------------------------------------------------

  function num(v) {
    return typeof v === "number" && isFinite(v);
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function arrayOf(v) {
    return Array.isArray(v) ? v : [];
  }

  function rgba(hex, alpha) {
    const n = parseInt(hex.slice(1), 16);
    return "rgba(" + ((n >> 16) & 255) + ", " + ((n >> 8) & 255) + ", " + (n & 255) + ", " + alpha + ")";
  }

  // Elapsed time as m:ss (whole seconds, truncated).
  function formatTime(seconds) {
    const s = num(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
    const rest = s % 60;
    return Math.floor(s / 60) + ":" + (rest < 10 ? "0" : "") + rest;
  }

  // ---- Canvas set-up ----------------------------------------------------------------

  function canvasRatio(devicePixelRatio, pageScale) {
    const dpr = num(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
    const scale = num(pageScale) && pageScale > 0 ? pageScale : 1;
    return clamp(dpr * scale, 2, 4);
  }

  // Sizes the backing store to the displayed size times r and leaves the context
  // drawing in CSS pixels on a cleared canvas.
  function prepare(canvas, r, contextOptions) {
    const ratio = num(r) && r > 0 ? r : 2;
    const w = Math.max(0, canvas.clientWidth || 0);
    const h = Math.max(0, canvas.clientHeight || 0);
    const bw = Math.round(w * ratio);
    const bh = Math.round(h * ratio);
    if (canvas.width !== bw) canvas.width = bw;
    if (canvas.height !== bh) canvas.height = bh;
    // Options take effect on a canvas's first context only.
    const ctx = canvas.getContext("2d", contextOptions);
    if (!ctx) return { ctx: null, w: 0, h: 0 };
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    // The exact backing/CSS ratio, so rounding does not shift the right edge.
    ctx.setTransform(w > 0 ? bw / w : ratio, 0, 0, h > 0 ? bh / h : ratio, 0, 0);
    return { ctx: ctx, w: w, h: h };
  }

  function label(ctx, text, x, y, align, halo) {
    ctx.font = LABEL_FONT;
    ctx.textAlign = align;
    ctx.textBaseline = "alphabetic";
    if (halo) {
      // Keeps a label readable over plotted dots.
      ctx.strokeStyle = CARD;
      ctx.lineWidth = 3;
      ctx.lineJoin = "round";
      ctx.strokeText(text, x, y);
    }
    ctx.fillStyle = MUTED;
    ctx.fillText(text, x, y);
  }

  function labelY(h) {
    return h - 4;
  }

  // A rectangle with rounded top corners (bars standing on a base line).
  function barPath(ctx, x, y, w, h) {
    const rad = Math.min(1.5, w / 2, h / 2);
    ctx.beginPath();
    ctx.moveTo(x, y + h);
    ctx.lineTo(x, y + rad);
    ctx.arcTo(x, y, x + rad, y, rad);
    ctx.lineTo(x + w - rad, y);
    ctx.arcTo(x + w, y, x + w, y + rad, rad);
    ctx.lineTo(x + w, y + h);
    ctx.closePath();
  }

  function pillPath(ctx, x, y, w, h) {
    const rad = Math.min(h / 2, w / 2);
    ctx.beginPath();
    ctx.moveTo(x + rad, y);
    ctx.lineTo(x + w - rad, y);
    ctx.arc(x + w - rad, y + rad, rad, -Math.PI / 2, Math.PI / 2);
    ctx.lineTo(x + rad, y + h);
    ctx.arc(x + rad, y + rad, rad, Math.PI / 2, Math.PI * 1.5);
    ctx.closePath();
  }

  // Bar slots over the width: slot i spans [i w / n, (i + 1) w / n), the bar is
  // centred in it with a gap.
  function barSlot(i, n, w) {
    const slot = w / n;
    const gap = Math.max(1.5, slot * 0.3);
    return { x: i * slot + gap / 2, width: Math.max(1, slot - gap) };
  }

  // ---- Placeholder bars -------------------------------------------------------------

  function placeholderHeights(n, seed) {
    const out = [];
    for (let i = 0; i < n; i++) {
      out.push(0.25 + 0.5 * Math.abs(Math.sin(1.3 * i + seed)) * Math.sin(Math.PI * (i + 1) / (n + 1)));
    }
    return out;
  }

  function drawPlaceholderBars(ctx, w, h, n, seed) {
    const plot = h - LABEL_BAND;
    if (plot <= 0) return;
    const heights = placeholderHeights(n, seed);
    ctx.fillStyle = FAINT;
    for (let i = 0; i < n; i++) {
      const slot = barSlot(i, n, w);
      const bh = Math.max(3, heights[i] * plot);
      barPath(ctx, slot.x, plot - bh, slot.width, bh);
      ctx.fill();
    }
  }

  // ---- Loudness card ----------------------------------------------------------------

  // Short-term loudness in 1 LU bins from 12 LU below the integrated loudness (taken
  // to the nearest whole LU, halves upward); null without the data.
  function loudnessBins(report) {
    if (!report || !num(report.lufs)) return null;
    const values = arrayOf(report.shortTerm);
    if (values.length === 0) return null;
    const lo = Math.floor(report.lufs + 0.5) - 12;
    const counts = new Array(LOUDNESS_BINS).fill(0);
    for (const v of values) {
      if (!num(v)) continue;
      const bin = Math.floor(v - lo);
      if (bin >= 0 && bin < LOUDNESS_BINS) counts[bin]++;
    }
    return { lo: lo, counts: counts, lufsBin: Math.floor(report.lufs - lo) };
  }

  function drawLoudness(ctx, w, h, report) {
    const bins = loudnessBins(report);
    if (!bins) {
      drawPlaceholderBars(ctx, w, h, LOUDNESS_BINS, 1);
      label(ctx, "LUFS", w / 2, labelY(h), "center");
      return;
    }
    const plot = h - LABEL_BAND;
    const largest = Math.max(1, Math.max.apply(null, bins.counts));
    for (let i = 0; i < LOUDNESS_BINS; i++) {
      const count = bins.counts[i];
      const slot = barSlot(i, LOUDNESS_BINS, w);
      const bh = Math.max(3, (count / largest) * plot);
      ctx.globalAlpha = count > 0 ? 1 : 0.25;
      ctx.fillStyle = i === bins.lufsBin ? VIOLET : i < bins.lufsBin ? GREEN : LILAC;
      barPath(ctx, slot.x, plot - bh, slot.width, bh);
      ctx.fill();
    }
    ctx.globalAlpha = 1;
    label(ctx, bins.lo.toFixed(0), 0, labelY(h), "left");
    label(ctx, "LUFS", w / 2, labelY(h), "center");
    label(ctx, (bins.lo + LOUDNESS_BINS).toFixed(0), w, labelY(h), "right");
  }

  // ---- True peak card ---------------------------------------------------------------

  const TP_INSET = 2;
  const TP_TRACK = 10;
  const TP_MARKER = 7;

  // The x of a true peak on the track: the track runs 2 px in from each side; values
  // are clamped to -12..0 dBTP and map linearly between the centres of its round ends.
  function truePeakX(db, w) {
    const left = TP_INSET + TP_TRACK / 2;
    const right = w - TP_INSET - TP_TRACK / 2;
    const v = num(db) ? clamp(db, TP_MIN, TP_MAX) : TP_MIN;
    return left + ((v - TP_MIN) / (TP_MAX - TP_MIN)) * (right - left);
  }

  function drawTruePeak(ctx, w, h, report, status) {
    const trackW = w - 2 * TP_INSET;
    if (trackW <= 0) return;
    const cy = Math.max(TP_MARKER + 1, Math.round((h - LABEL_BAND) / 2) + 2);
    const top = cy - TP_TRACK / 2;

    ctx.fillStyle = FAINT;
    pillPath(ctx, TP_INSET, top, trackW, TP_TRACK);
    ctx.fill();

    const db = report ? report.truePeakDb : null;
    const warn = status === "warn";
    if (num(db)) {
      const x = truePeakX(db, w);
      const fill = ctx.createLinearGradient(TP_INSET, 0, w - TP_INSET, 0);
      fill.addColorStop(0, LIGHT_GREEN);
      fill.addColorStop(0.8, GREEN);
      if (warn) fill.addColorStop(0.92, AMBER);
      fill.addColorStop(1, warn ? AMBER : GREEN);
      ctx.fillStyle = fill;
      pillPath(ctx, TP_INSET, top, Math.max(TP_TRACK, x + TP_TRACK / 2 - TP_INSET), TP_TRACK);
      ctx.fill();
    }

    // -1 dBTP
    const limitX = Math.round(truePeakX(-1, w)) + 0.5;
    ctx.save();
    ctx.strokeStyle = rgba(INK, 0.45);
    ctx.lineWidth = 1;
    ctx.setLineDash([2, 2]);
    ctx.beginPath();
    ctx.moveTo(limitX, top - 6);
    ctx.lineTo(limitX, top + TP_TRACK + 6);
    ctx.stroke();
    ctx.restore();

    if (num(db)) {
      const x = truePeakX(db, w);
      ctx.save();
      ctx.shadowColor = "rgba(23, 24, 28, 0.18)";
      ctx.shadowBlur = 4;
      ctx.shadowOffsetY = 1;
      ctx.fillStyle = warn ? AMBER : GREEN;
      ctx.beginPath();
      ctx.arc(x, cy, TP_MARKER, 0, Math.PI * 2);
      ctx.fill();
      ctx.restore();
      ctx.fillStyle = "#ffffff";
      ctx.beginPath();
      ctx.arc(x, cy, TP_MARKER - 2.5, 0, Math.PI * 2);
      ctx.fill();
    }

    const ly = labelY(h);
    label(ctx, "-12", TP_INSET, ly, "left");
    label(ctx, "-6", truePeakX(-6, w), ly, "center");
    label(ctx, "0", w - TP_INSET, ly, "right");
  }

  // ---- Dynamics card ----------------------------------------------------------------

  // 22 column averages of the per-block crest factors; a column whose blocks are all
  // missing is null.
  function crestColumns(values) {
    const list = arrayOf(values);
    const n = list.length;
    const out = [];
    if (n === 0) return out;
    for (let i = 0; i < CREST_COLUMNS; i++) {
      const a = Math.floor((i * n) / CREST_COLUMNS);
      const b = Math.max(a + 1, Math.floor(((i + 1) * n) / CREST_COLUMNS));
      let sum = 0;
      let count = 0;
      for (let k = a; k < b; k++) {
        if (num(list[k])) {
          sum += list[k];
          count++;
        }
      }
      out.push(count > 0 ? sum / count : null);
    }
    return out;
  }

  // 2 dB crest draws an empty column, 20 dB a full one.
  function crestFraction(db) {
    return num(db) ? clamp((db - 2) / 18, 0, 1) : 0;
  }

  function drawDynamics(ctx, w, h, report) {
    const columns = report ? crestColumns(report.blockCrestDb) : [];
    const ly = labelY(h);
    if (columns.length === 0) {
      drawPlaceholderBars(ctx, w, h, CREST_COLUMNS, 4);
      label(ctx, "CREST", w / 2, ly, "center");
      return;
    }
    const plot = h - LABEL_BAND;
    const fill = ctx.createLinearGradient(0, plot, 0, 0);
    fill.addColorStop(0, BLUE);
    fill.addColorStop(1, VIOLET);
    ctx.fillStyle = fill;
    for (let i = 0; i < CREST_COLUMNS; i++) {
      const slot = barSlot(i, CREST_COLUMNS, w);
      const bh = Math.max(3, crestFraction(columns[i]) * plot);
      barPath(ctx, slot.x, plot - bh, slot.width, bh);
      ctx.fill();
    }
    label(ctx, "0:00", 0, ly, "left");
    label(ctx, "CREST", w / 2, ly, "center");
    label(ctx, formatTime(report.duration), w, ly, "right");
  }

  // ---- Frequency curve (low end, spectral balance) ----------------------------------

  // Horizontal position of a frequency on the 20 Hz .. 20 kHz logarithmic axis.
  function freqX(f, w) {
    return (Math.log10(f / F_LOW) / DECADES) * w;
  }

  function thirdCentre(i) {
    return 1000 * Math.pow(2, (i - 16) / 3);
  }

  function curveValid(report) {
    const sp = report && report.spectrum;
    return !!(sp && sp.valid && arrayOf(sp.third).some(num));
  }

  // Curve points of the 29 third-octave levels: the loudest band at `top`, 36 dB below
  // it at `bottom`, plus a lead-in point at the left edge and a tail at the right edge.
  function curvePoints(third, w, top, bottom) {
    const levels = arrayOf(third).slice(0, THIRDS);
    const finite = levels.filter(num);
    if (finite.length === 0) return [];
    const max = Math.max.apply(null, finite);
    const min = max - CURVE_RANGE_DB;
    const span = bottom - top;
    const points = [];
    for (let i = 0; i < levels.length; i++) {
      const v = num(levels[i]) ? clamp(levels[i], min, max) : min;
      points.push({ x: freqX(thirdCentre(i), w), y: top + ((max - v) / CURVE_RANGE_DB) * span });
    }
    const first = points[0];
    const last = points[points.length - 1];
    points.unshift({ x: 0, y: first.y + 0.35 * (bottom - first.y) });
    points.push({ x: w, y: Math.min(bottom, last.y + 10) });
    return points;
  }

  // The stand-in curve shown without spectrum data.
  function placeholderCurve(w, top, bottom) {
    const span = bottom - top;
    const points = [];
    for (let k = 0; k <= 30; k++) {
      const u = k / 30;
      points.push({ x: u * w, y: bottom - (0.55 - 0.25 * u + 0.12 * Math.sin(7 * u)) * span });
    }
    return points;
  }

  // Smooth path through the points: quadratic segments ending at the midpoints of
  // consecutive points, each controlled by the point between them.
  function tracePath(ctx, points, moveFirst) {
    if (moveFirst) ctx.moveTo(points[0].x, points[0].y);
    else ctx.lineTo(points[0].x, points[0].y);
    for (let i = 1; i < points.length - 1; i++) {
      const p = points[i];
      const q = points[i + 1];
      ctx.quadraticCurveTo(p.x, p.y, (p.x + q.x) / 2, (p.y + q.y) / 2);
    }
    const end = points[points.length - 1];
    ctx.lineTo(end.x, end.y);
  }

  function areaPath(ctx, points, bottom) {
    ctx.beginPath();
    ctx.moveTo(points[0].x, bottom);
    tracePath(ctx, points, false);
    ctx.lineTo(points[points.length - 1].x, bottom);
    ctx.closePath();
  }

  function drawFrequency(ctx, w, h, report, status, lowEnd) {
    const top = 6;
    const bottom = h - LABEL_BAND;
    if (bottom - top <= 2 || w <= 0) return;
    const valid = curveValid(report);
    const points = valid ? curvePoints(report.spectrum.third, w, top, bottom) : placeholderCurve(w, top, bottom);

    // Grid
    ctx.strokeStyle = GRID;
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (const f of [100, 1000, 10000]) {
      const x = Math.round(freqX(f, w)) + 0.5;
      ctx.moveTo(x, top - 4);
      ctx.lineTo(x, bottom);
    }
    ctx.moveTo(0, bottom + 0.5);
    ctx.lineTo(w, bottom + 0.5);
    ctx.stroke();

    if (lowEnd) {
      const colour = !valid ? FAINT : status === "warn" ? AMBER : GREEN;
      const x150 = freqX(LOW_END_HZ, w);
      ctx.save();
      ctx.beginPath();
      ctx.rect(0, 0, x150, h);
      ctx.clip();
      if (valid) {
        const shade = ctx.createLinearGradient(0, top, 0, bottom);
        shade.addColorStop(0, rgba(colour, 0.42));
        shade.addColorStop(1, rgba(colour, 0.1));
        ctx.fillStyle = shade;
      } else {
        ctx.fillStyle = FAINT_AREA;
      }
      areaPath(ctx, points, bottom);
      ctx.fill();
      ctx.restore();

      const lx = Math.round(x150) + 0.5;
      ctx.save();
      ctx.strokeStyle = colour;
      ctx.lineWidth = 1;
      ctx.setLineDash([3, 3]);
      ctx.beginPath();
      ctx.moveTo(lx, top - 4);
      ctx.lineTo(lx, bottom);
      ctx.stroke();
      ctx.restore();
    } else if (valid) {
      const fill = ctx.createLinearGradient(0, top, 0, bottom);
      fill.addColorStop(0, rgba(VIOLET, 0.28));
      fill.addColorStop(1, rgba(VIOLET, 0));
      ctx.fillStyle = fill;
      areaPath(ctx, points, bottom);
      ctx.fill();
    }

    if (valid) {
      const line = ctx.createLinearGradient(0, 0, w, 0);
      line.addColorStop(0, VIOLET);
      line.addColorStop(1, BLUE);
      ctx.strokeStyle = line;
    } else {
      ctx.strokeStyle = FAINT;
    }
    ctx.lineWidth = 2;
    ctx.lineJoin = "round";
    ctx.lineCap = "round";
    ctx.beginPath();
    tracePath(ctx, points, true);
    ctx.stroke();

    const ly = labelY(h);
    label(ctx, "20", 0, ly, "left");
    label(ctx, "100", freqX(100, w), ly, "center");
    label(ctx, "1k", freqX(1000, w), ly, "center");
    label(ctx, "10k", freqX(10000, w), ly, "center");
  }

  // ---- Stereo card (goniometer) -----------------------------------------------------

  function goniometerGeometry(w, h) {
    const cx = w / 2;
    const cy = h - 16;
    return { cx: cx, cy: cy, radius: Math.max(0, Math.min(w / 2 - 4, cy - 4)) };
  }

  // Dot centres of the (side, mid) pairs: side across, mid folded upwards.
  function goniometerDots(pairs, cx, cy, radius) {
    const list = arrayOf(pairs);
    const reach = radius * 0.92;
    const dots = [];
    for (let k = 0; k + 1 < list.length; k += 2) {
      const side = list[k];
      const mid = list[k + 1];
      if (!num(side) || !num(mid)) continue;
      dots.push({ x: cx + side * reach, y: cy - Math.abs(mid) * reach });
    }
    return dots;
  }

  function drawStereo(ctx, w, h, report) {
    const g = goniometerGeometry(w, h);
    const R = g.radius;
    if (R <= 2) return;
    const cx = g.cx;
    const cy = g.cy;

    ctx.strokeStyle = GRID;
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.arc(cx, cy, R, Math.PI, Math.PI * 2);
    ctx.moveTo(cx + R / 2, cy);
    ctx.arc(cx, cy, R / 2, 0, Math.PI, true);
    for (const deg of [45, 90, 135]) {
      const a = (deg * Math.PI) / 180;
      ctx.moveTo(cx, cy);
      ctx.lineTo(cx + Math.cos(a) * R, cy - Math.sin(a) * R);
    }
    ctx.moveTo(cx - R, cy + 0.5);
    ctx.lineTo(cx + R, cy + 0.5);
    ctx.stroke();

    const dots = goniometerDots(report ? report.goniometer : null, cx, cy, R);
    if (dots.length > 0) {
      ctx.save();
      ctx.beginPath();
      ctx.arc(cx, cy, R, Math.PI, Math.PI * 2);
      ctx.closePath();
      ctx.clip();
      const tint = ctx.createRadialGradient(cx, cy, 0, cx, cy, R);
      tint.addColorStop(0, VIOLET);
      tint.addColorStop(1, BLUE);
      ctx.fillStyle = tint;
      ctx.globalAlpha = 0.55;
      ctx.beginPath();
      for (const d of dots) ctx.rect(d.x - 1, d.y - 1, 2, 2);
      ctx.fill();
      ctx.restore();
    }

    const d = R * Math.SQRT1_2;
    const ly = cy - d;
    label(ctx, "L", clamp(cx - d - 6, 6, w), ly, "right", true);
    label(ctx, "R", clamp(cx + d + 6, 0, w - 6), ly, "left", true);
    label(ctx, "M", cx + 5, cy - R + 10, "left", true);
  }

  // ---- Cards ------------------------------------------------------------------------

  function drawCard(key, canvas, report, status, r) {
    const p = prepare(canvas, r);
    if (p.w <= 0 || p.h <= 0) return;
    const rep = report && typeof report === "object" ? report : null;
    const ctx = p.ctx;
    ctx.save();
    switch (key) {
      case "loudness": drawLoudness(ctx, p.w, p.h, rep); break;
      case "truePeak": drawTruePeak(ctx, p.w, p.h, rep, status); break;
      case "dynamics": drawDynamics(ctx, p.w, p.h, rep); break;
      case "lowEnd": drawFrequency(ctx, p.w, p.h, rep, status, true); break;
      case "stereo": drawStereo(ctx, p.w, p.h, rep); break;
      case "spectral": drawFrequency(ctx, p.w, p.h, rep, status, false); break;
      default: break;
    }
    ctx.restore();
  }

  // ---- Waveform ---------------------------------------------------------------------

  const WAVE_STEP = 4;
  const WAVE_BAR = 2.4;

  function wavePeak(list, k) {
    const lo = list[2 * k];
    const hi = list[2 * k + 1];
    return Math.max(num(lo) ? Math.abs(lo) : 0, num(hi) ? Math.abs(hi) : 0);
  }

  // n bar heights from the (min, max) pairs: the largest absolute value under each bar,
  // divided by the largest bar (at least 1e-6), raised to the power 0.8.
  function waveformBars(waveform, n) {
    const list = arrayOf(waveform);
    const cols = Math.floor(list.length / 2);
    const count = Math.max(0, Math.floor(n) || 0);
    const bars = new Array(count).fill(0);
    if (cols === 0) return bars;
    let largest = 0;
    for (let i = 0; i < count; i++) {
      const a = Math.floor((i * cols) / count);
      const b = Math.max(a + 1, Math.floor(((i + 1) * cols) / count));
      let peak = 0;
      for (let k = a; k < b; k++) peak = Math.max(peak, wavePeak(list, k));
      bars[i] = peak;
      largest = Math.max(largest, peak);
    }
    const norm = Math.max(largest, 1e-6);
    for (let i = 0; i < count; i++) bars[i] = Math.pow(bars[i] / norm, 0.8);
    return bars;
  }

  // Level of the waveform pair under the play position (0 without data).
  function waveformLevelAt(report, position, duration) {
    const list = report ? arrayOf(report.waveform) : [];
    const cols = Math.floor(list.length / 2);
    if (cols === 0 || !num(position) || !num(duration) || duration <= 0) return 0;
    const k = clamp(Math.floor((position / duration) * cols), 0, cols - 1);
    return wavePeak(list, k);
  }

  function drawWaveform(canvas, report, view, r) {
    const p = prepare(canvas, r, LOW_LATENCY);
    const ctx = p.ctx;
    const w = p.w;
    const h = p.h;
    if (w <= 0 || h <= 0) return;
    const n = Math.floor(w / WAVE_STEP);
    const mid = h / 2;
    const reach = Math.max(0, h / 2 - 4);
    const v = view || {};
    const rep = report && typeof report === "object" ? report : null;

    if (!rep) {
      ctx.fillStyle = FAINT;
      for (let i = 0; i < n; i++) {
        const half = Math.max(1.2, (0.05 + 0.05 * Math.abs(Math.sin(0.37 * i))) * reach);
        ctx.fillRect(i * WAVE_STEP + (WAVE_STEP - WAVE_BAR) / 2, mid - half, WAVE_BAR, 2 * half);
      }
      return;
    }

    const hasDuration = num(v.duration) && v.duration > 0;
    const playX = hasDuration ? clamp((num(v.position) ? v.position : 0) / v.duration, 0, 1) * w : 0;
    const bars = waveformBars(rep.waveform, n);
    const gradient = ctx.createLinearGradient(0, 0, w, 0);
    gradient.addColorStop(0, VIOLET);
    gradient.addColorStop(1, BLUE);

    const played = new RectBatch();
    const ahead = new RectBatch();
    for (let i = 0; i < n; i++) {
      const half = Math.max(1.2, bars[i] * reach);
      const x = i * WAVE_STEP + (WAVE_STEP - WAVE_BAR) / 2;
      (hasDuration && x + WAVE_BAR <= playX ? played : ahead).add(x, mid - half, WAVE_BAR, 2 * half);
    }
    played.fill(ctx, PLAYED);
    ahead.fill(ctx, gradient);

    if (hasDuration) {
      if (num(v.hoverX) && v.hoverX >= 0 && v.hoverX <= w) {
        ctx.fillStyle = rgba(INK, 0.22);
        ctx.fillRect(Math.round(v.hoverX), 0, 1, h);
      }
      const x = clamp(playX, 1, w - 1);
      ctx.fillStyle = INK;
      ctx.fillRect(x - 1, 3, 2, h - 3);
      ctx.beginPath();
      ctx.arc(x, 4, 3.5, 0, Math.PI * 2);
      ctx.fill();
    }
  }

  // Rectangles collected and filled in one call.
  function RectBatch() {
    this.rects = [];
  }
  RectBatch.prototype.add = function (x, y, w, h) {
    this.rects.push(x, y, w, h);
  };
  RectBatch.prototype.fill = function (ctx, style) {
    if (this.rects.length === 0) return;
    ctx.fillStyle = style;
    ctx.beginPath();
    for (let k = 0; k < this.rects.length; k += 4) {
      ctx.rect(this.rects[k], this.rects[k + 1], this.rects[k + 2], this.rects[k + 3]);
    }
    ctx.fill();
  };

  // ---- Globe ------------------------------------------------------------------------

  // Dots of the sphere: a ring at every 6 degrees of latitude plus 480 scattered dots.
  function globeDots(random) {
    const rnd = typeof random === "function" ? random : Math.random;
    const dots = [];
    for (let lat = -84; lat <= 84; lat += 6) {
      const phi = (lat * Math.PI) / 180;
      const polar = Math.PI / 2 - phi;
      const count = Math.max(6, Math.round(60 * Math.sin(polar)));
      for (let k = 0; k < count; k++) {
        dots.push({ lat: phi, lon: (2 * Math.PI * k) / count, size: 1.2, alpha: 0.7, lilac: false });
      }
    }
    for (let k = 0; k < 480; k++) {
      const z = 2 * rnd() - 1;
      const lon = 2 * Math.PI * rnd();
      dots.push({
        lat: Math.asin(clamp(z, -1, 1)),
        lon: lon,
        size: 0.5 + 1.2 * rnd(),
        alpha: 0.2 + 0.5 * rnd(),
        lilac: rnd() < 0.45
      });
    }
    return dots;
  }

  function globeSpeed(state) {
    return state.busy ? 2.6 : state.playing ? 1.2 : 0.55;
  }

  // The darker centre that keeps the score readable and the vignette at the rim, as the
  // share of light that passes at a distance u from the centre (u = 1 at the rim). The
  // face under the dots is painted with them (globeFace), and the dots and the glow are
  // dimmed by this instead of being covered by another layer, which would have to be
  // painted again with every frame of the globe.
  const GLOBE_CENTRE_SHADE = [[0, 0.86], [0.363, 0.6], [0.66, 0]];
  const GLOBE_RIM_SHADE = [[0.7, 0], [0.91, 0.45], [1, 0.92]];

  function shadeAt(stops, u) {
    if (u <= stops[0][0]) return stops[0][1];
    for (let i = 1; i < stops.length; i++) {
      const a = stops[i - 1];
      const b = stops[i];
      if (u <= b[0]) return a[1] + ((u - a[0]) / (b[0] - a[0])) * (b[1] - a[1]);
    }
    return stops[stops.length - 1][1];
  }

  function globeShade(u) {
    const v = num(u) ? Math.max(0, u) : 0;
    return (1 - shadeAt(GLOBE_CENTRE_SHADE, v)) * (1 - shadeAt(GLOBE_RIM_SHADE, v));
  }

  // Opacity steps the dots are batched by (one path per step and colour).
  const GLOBE_ALPHA_STEPS = 32;

  // One picture of the globe: the visible dots at a turn (radians about the vertical
  // axis), as batches of [x, y, radius, ...] in the 896-unit frame, by colour (white,
  // lilac) and opacity step. Dots on the far side are skipped, nearer ones are larger
  // and more opaque, and every dot is dimmed by the shade at its place.
  function globeBatches(dots, turn, hasTrack, out) {
    const batches = out || [];
    for (let b = 0; b < 2 * GLOBE_ALPHA_STEPS; b++) {
      if (batches[b]) batches[b].length = 0;
      else batches[b] = [];
    }
    const R = GLOBE_RADIUS;
    const c = GLOBE_SIZE / 2;
    const dim = hasTrack ? 1 : 0.55;
    for (const d of dots) {
      const cosLat = Math.cos(d.lat);
      const lon = d.lon + turn;
      const depth = cosLat * Math.cos(lon);
      if (depth < -0.15) continue;
      const near = (depth + 0.15) / 1.15;
      const q = near * near;
      const x = cosLat * Math.sin(lon);
      const y = Math.sin(d.lat);
      const alpha = d.alpha * (0.18 + 0.82 * q) * dim * globeShade(Math.sqrt(x * x + y * y));
      const step = Math.min(GLOBE_ALPHA_STEPS - 1, Math.round(alpha * (GLOBE_ALPHA_STEPS - 1)));
      if (step <= 0) continue;
      batches[(d.lilac ? GLOBE_ALPHA_STEPS : 0) + step].push(c + x * R, c - y * R, d.size * (0.9 + 1.5 * q));
    }
    return batches;
  }

  // The globe's canvas is drawn at the page's own resolution (never below one canvas
  // pixel per device pixel): it is the one picture repainted while the page idles, and
  // its dots gain nothing from the extra pixels the plots are drawn with.
  function globeRatio(devicePixelRatio, pageScale) {
    const dpr = num(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
    const scale = num(pageScale) && pageScale > 0 ? pageScale : 1;
    return clamp(dpr * scale, 1, 4);
  }

  // The orb's face, painted once per resolution: a soft radial light a little above the
  // centre, under the darker centre and the rim vignette, inside the disc.
  function globeFace(ctx, size) {
    const c = size / 2;
    const unit = size / 500; // the gradients are laid out on the 500 px orb
    const layers = [
      { x: c, y: 0.45 * size, r: Math.hypot(250, 275) * unit, stops: [[0, "#1f2029"], [0.7, "#15161c"]] },
      { x: c, y: c, r: c, stops: GLOBE_CENTRE_SHADE.map((s) => [s[0], "rgba(14, 15, 20, " + s[1] + ")"]) },
      { x: c, y: c, r: c, stops: GLOBE_RIM_SHADE.map((s) => [s[0], "rgba(10, 11, 15, " + s[1] + ")"]) }
    ];
    ctx.save();
    ctx.beginPath();
    ctx.arc(c, c, c, 0, Math.PI * 2);
    ctx.clip();
    for (const layer of layers) {
      const gradient = ctx.createRadialGradient(layer.x, layer.y, 0, layer.x, layer.y, layer.r);
      for (const stop of layer.stops) gradient.addColorStop(stop[0], stop[1]);
      ctx.fillStyle = gradient;
      ctx.fillRect(0, 0, size, size);
    }
    ctx.restore();
  }

  function createGlobe(canvas, random) {
    const dots = globeDots(random);
    const batches = [];
    let time = 0;
    let level = 0;
    let ctx = null;
    let face = null;

    // The face at the canvas's resolution: each frame starts by copying it.
    function redraw(r) {
      ctx = prepare(canvas, r, LOW_LATENCY).ctx;
      face = null;
      if (!ctx || !canvas.width || !canvas.height) return;
      face = defaultCanvas(canvas.width, canvas.height);
      const faceCtx = face.getContext("2d");
      if (faceCtx) globeFace(faceCtx, canvas.width);
      else face = null;
    }

    function paint(state) {
      if (!ctx) redraw(1);
      if (!ctx || !canvas.width || !canvas.height) return;
      const R = GLOBE_RADIUS;
      const c = GLOBE_SIZE / 2;
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      if (face) {
        ctx.globalCompositeOperation = "copy";
        ctx.drawImage(face, 0, 0);
        ctx.globalCompositeOperation = "source-over";
      } else {
        ctx.clearRect(0, 0, canvas.width, canvas.height);
      }
      ctx.setTransform(canvas.width / GLOBE_SIZE, 0, 0, canvas.height / GLOBE_SIZE, 0, 0);

      globeBatches(dots, 0.35 * time, !!state.hasTrack, batches);
      for (let b = 0; b < batches.length; b++) {
        const batch = batches[b];
        if (batch.length === 0) continue;
        ctx.globalAlpha = (b % GLOBE_ALPHA_STEPS) / (GLOBE_ALPHA_STEPS - 1);
        ctx.fillStyle = b < GLOBE_ALPHA_STEPS ? "#ffffff" : LILAC;
        ctx.beginPath();
        for (let i = 0; i < batch.length; i += 3) {
          ctx.moveTo(batch[i] + batch[i + 2], batch[i + 1]);
          ctx.arc(batch[i], batch[i + 1], batch[i + 2], 0, Math.PI * 2);
        }
        ctx.fill();
      }
      ctx.globalAlpha = 1;

      // Glow that breathes with the music while playing, painted only where it shows,
      // dimmed by the shade like the dots.
      if (state.playing && level > 0.01) {
        const L = clamp(level, 0, 1);
        const size = R * (0.5 + 0.45 * L);
        const glow = ctx.createRadialGradient(c, c, size * 0.2, c, c, size);
        const peak = 0.08 + 0.26 * L;
        for (const t of [0, 0.15, 0.3, 0.45, 0.55, 0.65, 0.8, 0.9, 1]) {
          const strength = t <= 0.55 ? t / 0.55 : (1 - t) / 0.45;
          const u = (size * (0.2 + 0.8 * t)) / R;
          glow.addColorStop(t, rgba(VIOLET, +(peak * strength * globeShade(u)).toFixed(4)));
        }
        ctx.globalCompositeOperation = "lighter";
        ctx.fillStyle = glow;
        ctx.fillRect(c - size, c - size, 2 * size, 2 * size);
        ctx.globalCompositeOperation = "source-over";
      }
    }

    function frame(dt, state) {
      const s = state || {};
      const step = num(dt) && dt > 0 ? dt : 0;
      time += step * globeSpeed(s);
      const target = s.playing && num(s.level) ? Math.max(0, s.level) : 0;
      level += (target - level) * 0.15;
      paint(s);
    }

    return {
      frame: frame,
      redraw: redraw,
      // Whether the canvas shows the face (so the page need not paint one under it).
      get hasFace() { return face !== null; },
      get time() { return time; },
      get level() { return level; }
    };
  }

  // ---- Score ring and number --------------------------------------------------------

  function ringCircumference() {
    return 2 * Math.PI * RING_RADIUS;
  }

  // One frame of the ring's approach to its target: 12 % of the remaining way,
  // snapping once closer than 0.0005.
  function ringStep(shown, target) {
    const to = num(target) ? target : 0;
    if (!num(shown)) return to;
    const next = shown + (to - shown) * 0.12;
    return Math.abs(to - next) < 0.0005 ? to : next;
  }

  function ringVisible(f) {
    return num(f) && f >= 0.003;
  }

  // The score number during its 1100 ms ease-out count from `from` to `to`.
  function countUp(from, to, elapsedMs) {
    const a = num(from) ? from : 0;
    const b = num(to) ? to : a;
    const u = num(elapsedMs) ? clamp(elapsedMs / 1100, 0, 1) : 1;
    return Math.round(a + (b - a) * (1 - Math.pow(1 - u, 3)));
  }

  // ---- Generated covers -------------------------------------------------------------

  // 32-bit FNV-1a over the UTF-16 code units, unsigned.
  function fnv1a(name) {
    const s = typeof name === "string" ? name : name == null ? "" : String(name);
    let h = 0x811c9dc5;
    for (let i = 0; i < s.length; i++) {
      h ^= s.charCodeAt(i);
      h = Math.imul(h, 0x01000193);
    }
    return h >>> 0;
  }

  function coverParams(h) {
    const u = h >>> 0;
    const s = u | 0;
    const strokes = [];
    for (let i = 0; i < 13; i++) {
      strokes.push(6 + Math.abs(Math.sin((s >> (i % 16)) + 1.7 * i)) * 26 * Math.sin((Math.PI * (i + 1)) / 14));
    }
    return {
      hue1: 232 + (u % 60),
      hue2: 200 + ((s >> 8) % 70),
      highlightX: 40 + (u % 60),
      highlightY: 34 + ((s >> 4) % 50),
      strokes: strokes
    };
  }

  function paintCover(ctx, params) {
    const size = COVER_SIZE;
    const bg = ctx.createLinearGradient(0, 0, size, size);
    bg.addColorStop(0, "hsl(" + params.hue1 + ", 62%, 30%)");
    bg.addColorStop(1, "hsl(" + params.hue2 + ", 70%, 16%)");
    ctx.fillStyle = bg;
    ctx.fillRect(0, 0, size, size);

    const hx = params.highlightX;
    const hy = params.highlightY;
    const glow = ctx.createRadialGradient(hx, hy, 0, hx, hy, 78);
    glow.addColorStop(0, "hsla(" + (params.hue1 + 20) + ", 85%, 66%, 0.55)");
    glow.addColorStop(1, "hsla(" + (params.hue1 + 20) + ", 85%, 66%, 0)");
    ctx.fillStyle = glow;
    ctx.fillRect(0, 0, size, size);

    ctx.strokeStyle = "#ffffff";
    ctx.lineWidth = 3;
    ctx.lineCap = "round";
    ctx.beginPath();
    for (let i = 0; i < params.strokes.length; i++) {
      const x = 30 + 7 * i;
      const half = params.strokes[i];
      ctx.moveTo(x, 72 - half);
      ctx.lineTo(x, 72 + half);
    }
    ctx.stroke();
  }

  const coverCache = new Map();

  function defaultCanvas(w, h) {
    const canvas = document.createElement("canvas");
    canvas.width = w;
    canvas.height = h;
    return canvas;
  }

  // Data URL of the generated cover for a track, made once per track id; null when
  // no canvas is available.
  function generatedCoverUrl(id, name, makeCanvas) {
    const key = String(id == null ? name : id);
    if (coverCache.has(key)) return coverCache.get(key);
    try {
      const canvas = (typeof makeCanvas === "function" ? makeCanvas : defaultCanvas)(COVER_SIZE, COVER_SIZE);
      canvas.width = COVER_SIZE;
      canvas.height = COVER_SIZE;
      const ctx = canvas.getContext("2d");
      if (!ctx) return null;
      paintCover(ctx, coverParams(fnv1a(name)));
      const url = canvas.toDataURL("image/png");
      coverCache.set(key, url);
      return url;
    } catch (e) {
      return null;
    }
  }

  // ---- Album chart ------------------------------------------------------------------
  //
  // One column per track: in the upper panel a bar from the target to the track's
  // integrated loudness (up when louder), in the lower one its true peak against the
  // ceiling; the album's own loudness is a green line across. Tracks that stand out are
  // amber, tracks left out of the album faint.

  const ALBUM_GUTTER = 46; // value labels on the left
  const ALBUM_NUMBERS = 16; // track numbers under the columns
  const ALBUM_GAP = 14; // between the two panels

  // A value range [lo, hi] holding every value and the reference, widened by the margin
  // and taken out to whole steps.
  function paddedRange(values, reference, margin, step) {
    const all = values.filter(num).concat([reference]);
    const lo = Math.floor((Math.min.apply(null, all) - margin) / step) * step;
    const hi = Math.ceil((Math.max.apply(null, all) + margin) / step) * step;
    return { lo: lo, hi: hi, step: step };
  }

  // Labelled values every whole step, or a multiple of it, at least MIN_TICK_GAP apart.
  const MIN_TICK_GAP = 18;

  function ticksOf(range, pixels) {
    const out = [];
    let every = range.step;
    while ((pixels * every) / (range.hi - range.lo) < MIN_TICK_GAP && every < range.hi - range.lo) every *= 2;
    for (let v = Math.ceil(range.lo / every) * every; v <= range.hi + 1e-9; v += every) out.push(v);
    return out;
  }

  // Where everything goes for tracks [{lufs, truePeakDb}] (null values allowed) in w x h.
  function albumChartGeometry(tracks, targetLufs, ceilingDb, w, h) {
    const n = Math.max(1, tracks.length);
    const plotW = Math.max(1, w - ALBUM_GUTTER);
    const usable = Math.max(1, h - ALBUM_NUMBERS - ALBUM_GAP);
    const loud = { top: 4, bottom: 4 + usable * 0.55 };
    const peak = { top: loud.bottom + ALBUM_GAP, bottom: h - ALBUM_NUMBERS };
    loud.range = paddedRange(tracks.map(function (t) { return t.lufs; }), targetLufs, 1, 2);
    peak.range = paddedRange(tracks.map(function (t) { return t.truePeakDb; }).concat([-6]), ceilingDb, 0.5, 1);
    const yIn = function (panel, v) {
      const f = (v - panel.range.lo) / (panel.range.hi - panel.range.lo);
      return panel.bottom - clamp(f, 0, 1) * (panel.bottom - panel.top);
    };
    loud.ticks = ticksOf(loud.range, loud.bottom - loud.top).map(function (v) { return { value: v, y: yIn(loud, v) }; });
    peak.ticks = ticksOf(peak.range, peak.bottom - peak.top).map(function (v) { return { value: v, y: yIn(peak, v) }; });
    const slot = plotW / n;
    const columns = tracks.map(function (t, i) {
      return {
        x: ALBUM_GUTTER + (i + 0.5) * slot,
        barWidth: clamp(slot * 0.45, 3, 22),
        lufsY: num(t.lufs) ? yIn(loud, t.lufs) : null,
        peakY: num(t.truePeakDb) ? yIn(peak, t.truePeakDb) : null
      };
    });
    return {
      slot: slot, columns: columns, loudness: loud, peak: peak,
      targetY: yIn(loud, targetLufs), ceilingY: yIn(peak, ceilingDb),
      yOfLufs: function (v) { return yIn(loud, v); }
    };
  }

  function dashedLine(ctx, x0, x1, y, colour, dash) {
    ctx.save();
    ctx.strokeStyle = colour;
    ctx.lineWidth = 1;
    ctx.setLineDash(dash);
    ctx.beginPath();
    ctx.moveTo(x0, Math.round(y) + 0.5);
    ctx.lineTo(x1, Math.round(y) + 0.5);
    ctx.stroke();
    ctx.restore();
  }

  function panelGrid(ctx, w, panel, unit) {
    ctx.fillStyle = GRID;
    for (const tick of panel.ticks) {
      ctx.fillRect(ALBUM_GUTTER, Math.round(tick.y), w - ALBUM_GUTTER, 1);
      label(ctx, String(tick.value).replace("-", "\u2212"), ALBUM_GUTTER - 6, tick.y + 3.5, "right", false);
    }
    label(ctx, unit, 2, panel.top + 9, "left", false);
  }

  // data: {tracks: [{number, lufs, truePeakDb, standOut, included}], targetLufs,
  // ceilingDb, albumLufs}.
  function drawAlbumChart(canvas, data, r) {
    const p = prepare(canvas, r);
    const ctx = p.ctx;
    if (!ctx || p.w <= ALBUM_GUTTER || p.h <= ALBUM_NUMBERS + ALBUM_GAP) return;
    const tracks = arrayOf(data && data.tracks);
    const g = albumChartGeometry(tracks, data.targetLufs, data.ceilingDb, p.w, p.h);

    panelGrid(ctx, p.w, g.loudness, "LUFS");
    panelGrid(ctx, p.w, g.peak, "dBTP");
    dashedLine(ctx, ALBUM_GUTTER, p.w, g.targetY, rgba(INK, 0.55), [4, 3]);
    dashedLine(ctx, ALBUM_GUTTER, p.w, g.ceilingY, rgba(INK, 0.55), [4, 3]);
    if (num(data.albumLufs)) dashedLine(ctx, ALBUM_GUTTER, p.w, g.yOfLufs(data.albumLufs), GREEN, []);

    tracks.forEach(function (t, i) {
      const c = g.columns[i];
      const colour = !t.included ? FAINT : t.standOut ? AMBER : VIOLET;
      if (c.lufsY !== null) {
        const top = Math.min(c.lufsY, g.targetY);
        const height = Math.max(2, Math.abs(c.lufsY - g.targetY));
        ctx.fillStyle = rgba(colour === FAINT ? INK : colour, colour === FAINT ? 0.12 : 0.35);
        ctx.fillRect(c.x - c.barWidth / 2, top, c.barWidth, height);
        ctx.fillStyle = colour;
        pillPath(ctx, c.x - c.barWidth / 2, c.lufsY - 2, c.barWidth, 4);
        ctx.fill();
      }
      if (c.peakY !== null) {
        const over = t.truePeakDb > data.ceilingDb + 0.05;
        ctx.fillStyle = !t.included ? FAINT : over ? AMBER : BLUE;
        ctx.beginPath();
        ctx.arc(c.x, c.peakY, clamp(c.barWidth / 3, 2.5, 4.5), 0, Math.PI * 2);
        ctx.fill();
      }
      label(ctx, String(t.number), c.x, p.h - 3, "center", false);
    });

    // The reference lines' names, at the right end where no bar is likely to be tall.
    label(ctx, "target", p.w - 2, g.targetY - 3, "right", true);
    label(ctx, "ceiling", p.w - 2, g.ceilingY - 3, "right", true);
    if (num(data.albumLufs)) {
      ctx.font = LABEL_FONT;
      ctx.fillStyle = GREEN;
      ctx.textAlign = "left";
      ctx.fillText("album", ALBUM_GUTTER + 2, g.yOfLufs(data.albumLufs) - 3);
    }
  }

  return {
    // canvas set-up
    canvasRatio: canvasRatio,
    prepare: prepare,
    // drawings
    drawCard: drawCard,
    drawWaveform: drawWaveform,
    drawAlbumChart: drawAlbumChart,
    waveformLevelAt: waveformLevelAt,
    createGlobe: createGlobe,
    globeRatio: globeRatio,
    // score ring and number
    RING_RADIUS: RING_RADIUS,
    RING_FRAME: RING_FRAME,
    ringCircumference: ringCircumference,
    ringStep: ringStep,
    ringVisible: ringVisible,
    countUp: countUp,
    // covers
    generatedCoverUrl: generatedCoverUrl,
    fnv1a: fnv1a,
    coverParams: coverParams,
    // geometry
    placeholderHeights: placeholderHeights,
    loudnessBins: loudnessBins,
    truePeakX: truePeakX,
    crestColumns: crestColumns,
    crestFraction: crestFraction,
    freqX: freqX,
    thirdCentre: thirdCentre,
    curvePoints: curvePoints,
    placeholderCurve: placeholderCurve,
    goniometerGeometry: goniometerGeometry,
    goniometerDots: goniometerDots,
    waveformBars: waveformBars,
    albumChartGeometry: albumChartGeometry,
    globeDots: globeDots,
    globeShade: globeShade,
    globeBatches: globeBatches,
    formatTime: formatTime
  };
});
