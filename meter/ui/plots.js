// The Meter page's fixed tables, number formats and pictures. Everything that decides a
// number, a position, a colour or a text is a pure function here (exported for the
// tests); the draw functions only paint what those return. Nothing touches the page at
// load time, so Node can require the module.
(function (root, factory) {
  "use strict";
  var api = factory();
  if (typeof module === "object" && module.exports) module.exports = api;
  else root.MeterPlots = api;
})(typeof self !== "undefined" ? self : this, function () {
  "use strict";

  // ---- Tables -----------------------------------------------------------------------

  const POINTS = 320;
  const BANDS = 31;

  // The native display grid: 320 points log-spaced from 20 Hz to 20 kHz.
  const FREQ = Object.freeze(Array.from({ length: POINTS }, (_, i) => 20 * Math.pow(1000, i / (POINTS - 1))));
  // Third-octave band centres, band 17 at 1 kHz.
  const BAND_FC = Object.freeze(Array.from({ length: BANDS }, (_, b) => 1000 * Math.pow(2, (b - 17) / 3)));

  const MINUS = "\u2212";
  const DASH = "\u2013";

  const TARGETS = Object.freeze([
    { id: "streaming", name: "Streaming", lufs: -14, ceiling: -1, more: false },
    { id: "apple", name: "Apple Music", lufs: -16, ceiling: -1, more: false },
    { id: "broadcast", name: "Broadcast", lufs: -23, ceiling: -1, more: false, note: "EBU R128" },
    { id: "youtube", name: "YouTube", lufs: -14, ceiling: -1, more: true },
    { id: "spotifyLoud", name: "Spotify Loud", lufs: -11, ceiling: -2, more: true },
    { id: "podcast", name: "Podcast", lufs: -16, ceiling: -1, more: true },
    { id: "atsc", name: "ATSC A/85", lufs: -24, ceiling: -2, more: true }
  ].map(Object.freeze));

  const RANGES = Object.freeze([
    { id: "full", label: "Full Range", top: 12, bottom: -96 },
    { id: "mix", label: "72 dB", top: 0, bottom: -72 },
    { id: "detail", label: "48 dB", top: -12, bottom: -60 }
  ].map(Object.freeze));

  const RESOLUTIONS = Object.freeze([
    { id: "fft", label: "FFT", note: "raw bins" },
    { id: "oct24", label: "1/24 Oct", note: "smoothing" },
    { id: "oct12", label: "1/12 Oct", note: "smoothing" },
    { id: "oct6", label: "1/6 Oct", note: "smoothing" },
    { id: "oct3", label: "1/3 Oct", note: "smoothing" }
  ].map(Object.freeze));

  const VIEWS = Object.freeze(["spectrum", "eq", "rms", "waterfall"]);
  const SLOPES = Object.freeze([0, 3, 4.5]);

  // Scales of the loudness bars: the full range in LUFS, or EBU Tech 3341's +9 and +18
  // scales, in LU about the target (0 LU).
  const LOUDNESS_SCALES = Object.freeze([
    { id: "full", label: "Full", top: 0, bottom: -60, step: 6, aboutTarget: false },
    { id: "ebu9", label: "+9", top: 9, bottom: -18, step: 3, aboutTarget: true },
    { id: "ebu18", label: "+18", top: 18, bottom: -36, step: 6, aboutTarget: true }
  ].map(Object.freeze));

  // Loudness read as it is (LUFS) or relative to the target (LU).
  const UNITS = Object.freeze(["lufs", "lu"]);

  const NOTES = Object.freeze(["C", "C\u266f", "D", "D\u266f", "E", "F", "F\u266f", "G", "G\u266f", "A", "A\u266f", "B"]);

  const LAYOUT = Object.freeze({ DESIGN_WIDTH: 1440, DESIGN_HEIGHT: 960, MIN_SCALE: 0.5, MAX_SCALE: 1.25,
                                 MARGIN: 0, CHASSIS: 4 });

  // ---- Small helpers ----------------------------------------------------------------

  function isNum(v) {
    return typeof v === "number" && isFinite(v);
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  // The first n values of an array as numbers, NaN where a value is missing or not
  // finite; null when there is no array of at least n values.
  function series(values, n) {
    if (!Array.isArray(values) || values.length < n) return null;
    const out = new Array(n);
    for (let i = 0; i < n; i++) out[i] = isNum(values[i]) ? values[i] : NaN;
    return out;
  }

  // ---- Number formats ---------------------------------------------------------------

  function fmt(v, d) {
    if (!isNum(v)) return DASH;
    return (v < 0 ? MINUS : "") + Math.abs(v).toFixed(d === undefined ? 1 : d);
  }

  function fmtSigned(v, d) {
    if (!isNum(v)) return DASH;
    return (v < 0 ? MINUS : "+") + Math.abs(v).toFixed(d === undefined ? 2 : d);
  }

  function fmtHz(f) {
    if (!isNum(f)) return DASH;
    if (f >= 1000) return (f / 1000).toFixed(f >= 10000 ? 1 : 2) + " kHz";
    return Math.round(f) + " Hz";
  }

  function pad2(n) {
    return (n < 10 ? "0" : "") + n;
  }

  function fmtTime(s) {
    const t = isNum(s) && s > 0 ? Math.floor(s) : 0;
    const hours = Math.floor(t / 3600);
    const minutes = Math.floor((t % 3600) / 60);
    const seconds = t % 60;
    return hours > 0 ? hours + ":" + pad2(minutes) + ":" + pad2(seconds) : minutes + ":" + pad2(seconds);
  }

  // Nearest equal-tempered note, A4 = 440 Hz.
  function noteOf(f) {
    if (!isNum(f) || f <= 0) return "";
    const n = Math.round(12 * Math.log2(f / 440)) + 69;
    const octave = Math.floor(n / 12) - 1;
    return NOTES[((n % 12) + 12) % 12] + (octave < 0 ? MINUS + -octave : String(octave));
  }

  // "+12", "0", "−96": scale labels with a sign on both sides of zero.
  function fmtScale(v) {
    return (v > 0 ? "+" : "") + fmt(v, 0);
  }

  // ---- Settings with their fallbacks ------------------------------------------------

  function targetOf(id) {
    return TARGETS.find((t) => t.id === id) || TARGETS[0];
  }

  function rangeOf(id) {
    return RANGES.find((r) => r.id === id) || RANGES[0];
  }

  function resolutionLabel(id) {
    const found = RESOLUTIONS.find((r) => r.id === id);
    return found ? found.label : "1/3 Oct";
  }

  function viewOf(id) {
    return VIEWS.indexOf(id) >= 0 ? id : "spectrum";
  }

  function loudnessScaleOf(id) {
    return LOUDNESS_SCALES.find((s) => s.id === id) || LOUDNESS_SCALES[0];
  }

  function unitsOf(id) {
    return UNITS.indexOf(id) >= 0 ? id : UNITS[0];
  }

  // A loudness (LUFS) as the chosen units show it: as it is, or signed about the target
  // (on target, as shown, without a sign).
  function fmtLoudness(v, units, targetLufs, d) {
    if (unitsOf(units) !== "lu") return fmt(v, d);
    if (!isNum(v) || !isNum(targetLufs)) return DASH;
    const digits = d === undefined ? 1 : d;
    const relative = Number((v - targetLufs).toFixed(digits));
    return relative === 0 ? (0).toFixed(digits) : fmtSigned(relative, digits);
  }

  function loudnessUnit(units) {
    return unitsOf(units) === "lu" ? "LU" : "LUFS";
  }

  // The slope setting as a number of dB per octave (0 when unusable).
  function slopeOf(v) {
    const n = typeof v === "string" && v.trim() !== "" ? Number(v) : v;
    return isNum(n) ? n : 0;
  }

  // "+12 … −96 dB"
  function rangeNote(range) {
    return fmtScale(range.top) + " \u2026 " + fmtScale(range.bottom) + " dB";
  }

  // "−14 LUFS · −1 dBTP"
  function targetNote(target) {
    return fmt(target.lufs, 0) + " LUFS \u00b7 " + fmt(target.ceiling, 0) + " dBTP";
  }

  function viewNote(view, slope) {
    switch (view) {
      case "eq": return "Tonal balance vs. " + MINUS + "4.5 dB/oct";
      case "rms": return "1/3-octave band levels";
      case "waterfall": return "Spectrogram";
      default: {
        const s = slopeOf(slope);
        return s !== 0 ? "Slope " + String(s).replace("-", MINUS) + " dB/oct" : "";
      }
    }
  }

  // ---- Status lines (fixed HTML; the <em> part takes the status colour) --------------

  function status(kind, text) {
    return { kind: kind, text: text };
  }

  function stereoStatus(silent, stereo, w) {
    const width = isNum(w) ? w : 0;
    if (silent) return status("idle", "No signal");
    if (!stereo || width < 0.04) return status("ok", "<em>Mono</em>");
    if (width < 0.3) return status("ok", "<em>Narrow</em> and focused");
    if (width < 0.85) return status("ok", "<em>Wide</em> and natural");
    return status("warning", "<em>Very wide</em>, check mono");
  }

  function correlationStatus(silent, corrShown) {
    if (silent) return status("idle", "No signal");
    if (corrShown < -0.2) return status("warning", "<em>Phase issues</em>, check mono");
    if (corrShown < 0.1) return status("warning", "Very wide, <em>check mono</em>");
    return status("ok", "No phase issues");
  }

  const LRA_MIN_HISTORY = 30;

  // Silence (nothing above the gates) is not a verdict: without a range, none is given.
  function dynamicsStatus(historyCount, playing, lra) {
    if (!(historyCount >= LRA_MIN_HISTORY)) return status("idle", playing ? "Measuring\u2026" : "Play to measure");
    if (!isNum(lra)) return status("idle", "Nothing measured yet");
    const value = lra;
    if (value < 3) return status("warning", "<em>Very compressed</em>");
    if (value < 5) return status("ok", "<em>Tight</em> and controlled");
    if (value <= 12) return status("ok", "<em>Well balanced</em>");
    return status("ok", "<em>Very dynamic</em>");
  }

  // The correlation read-out follows the measured value with a 250 ms time constant, so
  // it can be read; a missing value leaves it where it is.
  const CORR_TIME_CONSTANT = 0.25;

  function corrStep(shown, corr, dt) {
    if (!isNum(corr)) return shown;
    return shown + (corr - shown) * (1 - Math.exp(-Math.max(0, dt) / CORR_TIME_CONSTANT));
  }

  // The highest of the values of the last `seconds` (frames dt apart): the window's
  // entries ({ value, age }) after one more frame, and their maximum (or null).
  function recentMax(entries, value, dt, seconds) {
    const step = isNum(dt) && dt > 0 ? dt : 0;
    const kept = entries.map((e) => ({ value: e.value, age: e.age + step })).filter((e) => e.age < seconds);
    if (isNum(value)) kept.push({ value: value, age: 0 });
    let max = null;
    for (const e of kept) if (max === null || e.value > max) max = e.value;
    return { entries: kept, max: max };
  }

  // The peak-to-loudness ratio (maximum true peak − integrated loudness) and the
  // peak-to-short-term-loudness ratio (true peak of the last 3 s − short-term loudness).
  const PSR_SECONDS = 3;

  function peakRatio(peak, loudness) {
    return isNum(peak) && isNum(loudness) ? peak - loudness : null;
  }

  // ---- Level meters -----------------------------------------------------------------

  const METER_FLOOR = -60;
  const NO_LEVEL = -200; // below every scale: "nothing yet"
  const HOLD_SECONDS = 2;
  const HOLD_FALL = 10; // dB per second once the hold time is over
  const TP_RELEASE = 24; // dB per second
  const METER_INSET = 3; // px between a bar's ends and its 0 .. −60 travel

  // Meter bars, left to right: value key, whether it keeps a hold mark, release rate.
  const METERS = Object.freeze([
    { id: "I", key: "I", holdable: false, release: 0 },
    { id: "S", key: "S", holdable: true, release: 0 },
    { id: "M", key: "M", holdable: true, release: 0 },
    { id: "L", key: "tpL", holdable: true, release: TP_RELEASE },
    { id: "R", key: "tpR", holdable: true, release: TP_RELEASE }
  ].map(Object.freeze));

  // What a bar spans, top to bottom, with its labelled marks: the peak bars' 0 … −60 dB,
  // or a loudness scale's LUFS for a target (loudnessSpan).
  const PEAK_SPAN = Object.freeze({ top: 0, bottom: METER_FLOOR,
                                    marks: Object.freeze([0, -6, -12, -18, -24, -30, -36, -42, -48, -54, -60]) });

  function loudnessSpan(scaleId, targetLufs) {
    const scale = loudnessScaleOf(scaleId);
    const offset = scale.aboutTarget && isNum(targetLufs) ? targetLufs : 0;
    const marks = [];
    for (let v = scale.top; v >= scale.bottom; v -= scale.step) marks.push(v + offset);
    return { top: scale.top + offset, bottom: scale.bottom + offset, marks: marks };
  }

  // A mark's label in the chosen units (the peak bars are always in dB).
  function spanMarkLabel(db, units, targetLufs) {
    const v = unitsOf(units) === "lu" && isNum(targetLufs) ? db - targetLufs : db;
    const whole = Math.round(v);
    return whole === 0 ? "0" : (whole < 0 ? MINUS : unitsOf(units) === "lu" ? "+" : "") + Math.abs(whole);
  }

  function fraction(db, span = PEAK_SPAN) {
    return isNum(db) ? clamp((db - span.bottom) / (span.top - span.bottom), 0, 1) : 0;
  }

  function levelOf(v) {
    return isNum(v) ? v : NO_LEVEL;
  }

  // The shown level: instant rise, and with a release rate a fall of at most rate × dt.
  function release(shown, v, rate, dt) {
    if (!(rate > 0)) return v;
    return Math.max(v, shown - rate * dt);
  }

  // A hold mark stays HOLD_SECONDS after its peak, then falls at HOLD_FALL dB/s, never
  // below the current level.
  function holdStep(hold, age, v, dt) {
    if (v >= hold) return { hold: v, age: 0 };
    const older = age + dt;
    if (older <= HOLD_SECONDS) return { hold: hold, age: older };
    const falling = Math.min(dt, older - HOLD_SECONDS);
    return { hold: Math.max(v, hold - HOLD_FALL * falling), age: older };
  }

  // One meter bar after a frame: { shown, hold, age } from the previous ones.
  function meterStep(meter, previous, value, dt) {
    const v = levelOf(value);
    const shown = release(previous.shown, v, meter.release, dt);
    if (!meter.holdable) return { shown: shown, hold: NO_LEVEL, age: 0 };
    const held = holdStep(previous.hold, previous.age, v, dt);
    return { shown: shown, hold: held.hold, age: held.age };
  }

  // Pixel heights inside a bar of the given height, from its bottom.
  function levelHeight(db, barHeight, span = PEAK_SPAN) {
    return fraction(db, span) * (barHeight - 2 * METER_INSET);
  }

  function markBottom(db, barHeight, span = PEAK_SPAN) {
    return METER_INSET + levelHeight(db, barHeight, span);
  }

  function holdBottom(db, barHeight, span = PEAK_SPAN) {
    return markBottom(db, barHeight, span) - 1;
  }

  function holdVisible(hold, span = PEAK_SPAN) {
    return hold > span.bottom;
  }

  // ---- Analyser geometry ------------------------------------------------------------

  const PAD = Object.freeze({ left: 58, right: 34, top: 26, bottom: 30 });
  const LOG_SPAN = Math.log(1000);

  function plotRect(w, h) {
    return { left: PAD.left, top: PAD.top, right: w - PAD.right, bottom: h - PAD.bottom,
             width: w - PAD.left - PAD.right, height: h - PAD.top - PAD.bottom };
  }

  function xOf(f, w) {
    return PAD.left + Math.log(f / 20) / LOG_SPAN * (w - PAD.left - PAD.right);
  }

  function freqAt(x, w) {
    return 20 * Math.exp((x - PAD.left) / (w - PAD.left - PAD.right) * LOG_SPAN);
  }

  function yOf(db, h, top, bottom) {
    return PAD.top + (top - db) / (top - bottom) * (h - PAD.bottom - PAD.top);
  }

  // y of a value, kept inside the plot (at most 2 px above its top).
  function plotY(db, h, range) {
    return clamp(yOf(db, h, range.top, range.bottom), PAD.top - 2, h - PAD.bottom);
  }

  function verticalRange(view, rangeId) {
    if (view === "eq") return { top: 18, bottom: -18, step: 6 };
    const range = rangeOf(rangeId);
    return { top: range.top, bottom: range.bottom, step: 12 };
  }

  // The display tilt through 1 kHz, in dB, at point i.
  function slopeAt(i, slope) {
    const s = slopeOf(slope);
    return s === 0 ? 0 : s * Math.log2(FREQ[i] / 1000);
  }

  function pointIndex(f) {
    if (!isNum(f) || f <= 0) return 0;
    return Math.max(0, Math.min(POINTS - 1, Math.round(Math.log(f / 20) / LOG_SPAN * (POINTS - 1))));
  }

  // The three spectrum curves of the "Spectrum" view with the tilt added; NaN where a
  // value is missing. A hold at or below −150 is "nothing held yet".
  function spectrumCurves(spec, avg, holdSpec, average, slope) {
    const live = series(spec, POINTS);
    const body = average ? series(avg, POINTS) : live;
    const held = series(holdSpec, POINTS);
    const tilt = (values) => values && values.map((v, i) => v + slopeAt(i, slope));
    return {
      live: tilt(live),
      body: tilt(body),
      hold: held && held.map((v, i) => (v > -150 ? v + slopeAt(i, slope) : NaN))
    };
  }

  // Whether the analyser still shows live signal above its floor in the given view (model
  // as for drawAnalyser): curves keep fading for seconds after the input falls silent, and
  // "Waiting for audio" waits until they have. Held peaks do not count; the waterfall
  // counts as its newest row, the live spectrum.
  function analyserShowsSignal(model) {
    const which = viewOf(model.view);
    const range = verticalRange(which === "waterfall" ? "spectrum" : which, model.range);
    let shown;
    if (which === "eq") shown = [eqCurve(model.avg, model.silent)];
    else if (which === "rms") shown = [series(model.average ? model.avgBands : model.bands, BANDS)];
    else {
      const curves = spectrumCurves(model.spec, model.avg, null, model.average && which === "spectrum", model.slope);
      shown = [curves.live, curves.body];
    }
    return shown.some((values) => values !== null && values.some((v) => isFinite(v) && v > range.bottom));
  }

  // Tonal balance: the averaged spectrum with +4.5 dB/oct about 1 kHz, smoothed over
  // 11 points and centred on its mean from 60 Hz to 8 kHz. Empty (NaN) when silent.
  const EQ_COMPENSATION = 4.5;
  const EQ_HALF_WINDOW = 5;

  function eqCurve(avg, silent) {
    const out = new Array(POINTS).fill(NaN);
    const values = silent ? null : series(avg, POINTS);
    if (!values) return out;
    const flat = values.map((v, k) => v + EQ_COMPENSATION * Math.log2(FREQ[k] / 1000));
    for (let i = 0; i < POINTS; i++) {
      let sum = 0, count = 0;
      for (let k = Math.max(0, i - EQ_HALF_WINDOW); k <= Math.min(POINTS - 1, i + EQ_HALF_WINDOW); k++) {
        if (isFinite(flat[k])) {
          sum += flat[k];
          count++;
        }
      }
      out[i] = count > 0 ? sum / count : NaN;
    }
    let sum = 0, count = 0;
    for (let i = 0; i < POINTS; i++) {
      if (FREQ[i] >= 60 && FREQ[i] <= 8000 && isFinite(out[i])) {
        sum += out[i];
        count++;
      }
    }
    const centre = count > 0 ? sum / count : 0;
    return out.map((v) => v - centre);
  }

  // Runs of consecutive finite values: [[first, last], ...].
  function runs(values) {
    const out = [];
    let start = -1;
    for (let i = 0; i <= values.length; i++) {
      const ok = i < values.length && isFinite(values[i]);
      if (ok && start < 0) start = i;
      if (!ok && start >= 0) {
        out.push([start, i - 1]);
        start = -1;
      }
    }
    return out;
  }

  // Bars of the "RMS" view: centre x, half width and the value shown.
  function rmsBars(bands, avgBands, average, w) {
    const values = series(average ? avgBands : bands, BANDS);
    if (!values) return [];
    const width = 0.62 * (xOf(BAND_FC[1], w) - xOf(BAND_FC[0], w));
    const out = [];
    for (let b = 0; b < BANDS; b++) {
      if (isFinite(values[b]) && values[b] > NO_LEVEL) out.push({ band: b, x: xOf(BAND_FC[b], w), width: width, value: values[b] });
    }
    return out;
  }

  // What the hover read-out says at a pointer x in the given view.
  function hoverText(x, w, view, values) {
    const f = freqAt(x, w);
    let text = fmtHz(f) + " \u00b7 " + noteOf(f);
    if (view !== "rms" && values) {
      const v = values[pointIndex(f)];
      if (isNum(v)) text += " \u00b7 " + fmt(v) + " dB";
    }
    return text;
  }

  // The read-out box beside the pointer (14 px right, 34 px up), kept inside the plot.
  function hoverBox(mx, my, boxWidth, boxHeight, w, h) {
    const p = plotRect(w, h);
    return {
      x: clamp(mx + 14, p.left, Math.max(p.left, p.right - boxWidth)),
      y: clamp(my - 34, p.top, Math.max(p.top, p.bottom - boxHeight))
    };
  }

  function insidePlot(x, y, w, h) {
    const p = plotRect(w, h);
    return x >= p.left && x <= p.right && y >= p.top && y <= p.bottom;
  }

  // ---- Waterfall --------------------------------------------------------------------

  const WATERFALL_STOPS = Object.freeze([
    [0, 14, 14, 25, 0],
    [0.25, 40, 30, 90, 150],
    [0.5, 111, 90, 240, 220],
    [0.75, 91, 164, 255, 245],
    [1, 248, 243, 255, 255]
  ]);

  // 256 RGBA entries interpolated linearly between the stops.
  const WATERFALL_COLOURS = (function () {
    const table = new Uint8ClampedArray(256 * 4);
    for (let k = 0; k < 256; k++) {
      const t = k / 255;
      let s = 0;
      while (s < WATERFALL_STOPS.length - 2 && t > WATERFALL_STOPS[s + 1][0]) s++;
      const a = WATERFALL_STOPS[s], b = WATERFALL_STOPS[s + 1];
      const u = (t - a[0]) / (b[0] - a[0]);
      for (let c = 0; c < 4; c++) table[k * 4 + c] = Math.round(a[c + 1] + (b[c + 1] - a[c + 1]) * u);
    }
    return table;
  })();

  // Colours span from 24 dB above the range's bottom (transparent) to 18 dB below its
  // top (white).
  function waterfallT(v, top, bottom) {
    if (!isNum(v)) return 0;
    const lo = bottom + 24, hi = top - 18;
    return clamp((v - lo) / (hi - lo), 0, 1);
  }

  function waterfallColour(v, top, bottom) {
    const k = Math.round(waterfallT(v, top, bottom) * 255) * 4;
    return Array.from(WATERFALL_COLOURS.subarray(k, k + 4));
  }

  function waterfallSize(w, h, r) {
    return { W: Math.max(0, Math.round((w - PAD.left - PAD.right) * r)),
             H: Math.max(0, Math.round((h - PAD.top - PAD.bottom) * r)) };
  }

  // Two CSS pixels per frame, in device pixels.
  function waterfallRowHeight(r) {
    return Math.max(1, Math.round(2 * r));
  }

  // Seconds the plot covers at 30 frames a second and two pixels a frame.
  function waterfallSeconds(h) {
    return (h - PAD.top - PAD.bottom) / 2 / 30;
  }

  // One RGBA row of W device columns from the live spectrum (never the average).
  function waterfallRow(spec, W, top, bottom, slope) {
    const row = new Uint8ClampedArray(Math.max(0, W) * 4);
    const values = series(spec, POINTS);
    if (!values) return row;
    for (let x = 0; x < W; x++) {
      const pos = W > 1 ? x / (W - 1) * (POINTS - 1) : 0;
      const i = Math.floor(pos);
      const u = pos - i;
      const v = values[i] * (1 - u) + values[Math.min(POINTS - 1, i + 1)] * u + slopeAt(i, slope);
      const k = Math.round(waterfallT(v, top, bottom) * 255) * 4;
      row[x * 4] = WATERFALL_COLOURS[k];
      row[x * 4 + 1] = WATERFALL_COLOURS[k + 1];
      row[x * 4 + 2] = WATERFALL_COLOURS[k + 2];
      row[x * 4 + 3] = WATERFALL_COLOURS[k + 3];
    }
    return row;
  }

  // ---- Goniometer -------------------------------------------------------------------

  function gonioGeometry(w, h) {
    return { cx: w / 2, cy: h - 4, R: Math.max(0, Math.min(w / 2 - 18, h - 26)) };
  }

  // Dots of a flat side, mid, side, mid, … list: the lower half folded up, violet on the
  // left, blue on the right. Pairs with a missing value and an odd tail are skipped.
  function gonioDots(gonio, cx, cy, R) {
    const out = [];
    if (!Array.isArray(gonio)) return out;
    for (let k = 0; k + 1 < gonio.length; k += 2) {
      let side = gonio[k], mid = gonio[k + 1];
      if (!isNum(side) || !isNum(mid)) continue;
      if (mid < 0) {
        side = -side;
        mid = -mid;
      }
      const y = cy - mid * 0.98 * R;
      if (y > cy) continue;
      out.push({ x: cx + side * 1.35 * R, y: y, t: clamp(0.5 + 1.4 * side, 0, 1) });
    }
    return out;
  }

  function gonioColour(t) {
    return "rgba(" + Math.round(174 - 83 * t) + ", " + Math.round(138 + 26 * t) + ", 255, 0.55)";
  }

  // ---- Loudness histogram -----------------------------------------------------------

  const HIST_BINS = 12;
  const HIST_BIN_LU = 2;

  // Bars of short-term loudness above −70: 2 LU bins over the 24 LU below the loudest
  // value, heights in percent, lit where a bin overlaps the 10 % .. 95 % spread.
  function histogram(values) {
    const list = (Array.isArray(values) ? values : []).filter((v) => isNum(v) && v > -70);
    if (list.length < 5) {
      return { dim: true, bars: Array.from({ length: HIST_BINS }, () => ({ height: 4, lit: false, count: 0 })) };
    }
    const sorted = list.slice().sort((a, b) => a - b);
    const n = sorted.length;
    const p = (q) => sorted[Math.min(n - 1, Math.round(q * (n - 1)))];
    const hi = Math.ceil(sorted[n - 1]);
    const lo = hi - HIST_BINS * HIST_BIN_LU;
    const counts = new Array(HIST_BINS).fill(0);
    for (const v of sorted) counts[clamp(Math.floor((v - lo) / HIST_BIN_LU), 0, HIST_BINS - 1)]++;
    const largest = Math.max.apply(null, counts);
    const p10 = p(0.10), p95 = p(0.95);
    return {
      dim: false, lo: lo, hi: hi, p10: p10, p95: p95,
      bars: counts.map((count, k) => ({
        height: 4 + 96 * count / largest,
        lit: lo + HIST_BIN_LU * k + HIST_BIN_LU > p10 && lo + HIST_BIN_LU * k < p95,
        count: count
      }))
    };
  }

  // ---- Loudness history -------------------------------------------------------------

  const HISTORY_MARGIN = Object.freeze({ left: 40, right: 8, top: 8, bottom: 22 });
  const HISTORY_STEPS = Object.freeze([10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600]);

  // 24 LU on a 6 LU grid around the target, e.g. −6 … −30 for −14 LUFS. Halves round
  // upwards, as the page's rounding does.
  function historyRange(targetLufs) {
    const top = Math.round((targetLufs + 8) / 6) * 6 + 0; // + 0: no negative zero
    return { top: top, bottom: top - 24 };
  }

  // The time axis covers at least a minute.
  function historyAxisSpan(histSpan) {
    return Math.max(60, isNum(histSpan) ? histSpan : 0);
  }

  function historyTickStep(span) {
    for (const step of HISTORY_STEPS) if (span / step <= 5.5) return step;
    return 3600;
  }

  function historyTicks(span) {
    const step = historyTickStep(span);
    const ticks = [];
    for (let t = 0; t <= span + 1e-9; t += step) ticks.push(t);
    return ticks;
  }

  function historyRect(w, h) {
    const m = HISTORY_MARGIN;
    return { left: m.left, top: m.top, right: w - m.right, bottom: h - m.bottom,
             width: w - m.left - m.right, height: h - m.top - m.bottom };
  }

  function historyX(t, span, rect) {
    return rect.left + t / span * rect.width;
  }

  function historyY(v, range, rect) {
    return rect.top + (range.top - v) / (range.top - range.bottom) * rect.height;
  }

  // The n points spread evenly from the left margin to the x of histSpan.
  function historyPoints(values, histSpan, range, rect) {
    if (!Array.isArray(values)) return [];
    const span = historyAxisSpan(histSpan);
    const measured = isNum(histSpan) && histSpan > 0 ? histSpan : 0;
    const end = historyX(measured, span, rect);
    const n = values.length;
    return values.map((v, i) => ({
      x: rect.left + (n > 1 ? i / (n - 1) : 0) * (end - rect.left),
      y: isNum(v) ? historyY(v, range, rect) : NaN,
      v: isNum(v) ? v : NaN
    }));
  }

  function historyNearest(mx, points) {
    const n = points.length;
    if (n === 0) return -1;
    const first = points[0].x, last = points[n - 1].x;
    if (!(last > first)) return n - 1;
    return Math.max(0, Math.min(n - 1, Math.round((mx - first) / (last - first) * (n - 1))));
  }

  // The history's points for silence (a short-term loudness below −120 LUFS).
  const HISTORY_SILENCE = -120;

  function heard(v) {
    return isNum(v) && v > HISTORY_SILENCE;
  }

  // The pin's two lines: the integrated loudness at the last point, or a short-term
  // value at the hovered one, in the chosen units; silence reads as nothing measured.
  function pinText(I, values, histSpan, hoverIndex, units, targetLufs) {
    const n = Array.isArray(values) ? values.length : 0;
    const span = isNum(histSpan) ? histSpan : 0;
    const loudness = (v) => heard(v) ? fmtLoudness(v, units, targetLufs) + " " + loudnessUnit(units) : "Silence";
    if (n > 0 && hoverIndex !== null && hoverIndex !== undefined && hoverIndex >= 0 && hoverIndex < n) {
      return { value: loudness(values[hoverIndex]),
               label: "Short-term \u00b7 " + fmtTime(n > 1 ? hoverIndex / (n - 1) * span : 0) };
    }
    if (isNum(I)) return { value: loudness(I), label: "Integrated \u00b7 " + fmtTime(span) };
    if (n > 0 && heard(values[n - 1])) return { value: loudness(values[n - 1]), label: fmtTime(span) };
    return { value: DASH, label: "Nothing measured yet \u00b7 " + fmtTime(span) };
  }

  // The pin box sits above its point, or below near the top; 60 px inside the edges.
  function pinPlacement(px, py, w) {
    return { x: clamp(px, 60, Math.max(60, w - 60)), below: py < 46 };
  }

  // ---- Canvases ---------------------------------------------------------------------

  const PANEL = [14, 14, 25];
  const LABEL_COLOUR = "rgba(205, 198, 228, 0.62)";
  const MONO = "ui-monospace, \"SF Mono\", \"DejaVu Sans Mono\", Menlo, Consolas, monospace";
  const SANS = "\"Inter\", \"Segoe UI\", system-ui, -apple-system, \"Helvetica Neue\", Arial, sans-serif";
  const LABEL_FONT = "11px " + MONO;
  const VIOLET = "rgb(143, 102, 247)";
  const BLUE = "rgb(91, 164, 255)";

  const GRID_FREQS = Object.freeze([20, 30, 40, 50, 60, 70, 80, 90, 100, 200, 300, 400, 500, 600, 700, 800, 900,
                                    1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 20000]);
  const FREQ_LABELS = Object.freeze([[20, "20"], [50, "50"], [100, "100"], [200, "200"], [500, "500"],
                                     [1000, "1k"], [2000, "2k"], [5000, "5k"], [10000, "10k"], [20000, "20k"]]);

  function panel(alpha) {
    return "rgba(" + PANEL.join(", ") + ", " + alpha + ")";
  }

  // Canvases redrawn about 30 times a second are low-latency: that spares the compositor
  // a copy of the whole bitmap on every update, which in software rendering costs more
  // than the drawing itself.
  const LOW_LATENCY = Object.freeze({ desynchronized: true });

  // Sizes a canvas's backing store to its CSS size times r; returns the view the draw
  // functions take.
  function sizeCanvas(canvas, w, h, r) {
    const ratio = isNum(r) && r > 0 ? r : 1;
    const width = Math.max(0, w || 0), height = Math.max(0, h || 0);
    const bw = Math.round(width * ratio), bh = Math.round(height * ratio);
    if (canvas.width !== bw) canvas.width = bw;
    if (canvas.height !== bh) canvas.height = bh;
    return { canvas: canvas, ctx: canvas.getContext("2d", LOW_LATENCY), w: width, h: height, r: ratio };
  }

  // Clears the whole canvas and leaves the context drawing in CSS pixels.
  function begin(view) {
    const ctx = view.ctx;
    if (!ctx) return null;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = "source-over";
    ctx.shadowBlur = 0;
    ctx.shadowColor = "rgba(0, 0, 0, 0)";
    ctx.setLineDash([]);
    ctx.clearRect(0, 0, view.canvas.width, view.canvas.height);
    ctx.setTransform(view.r, 0, 0, view.r, 0, 0);
    return ctx;
  }

  function text(ctx, value, x, y, align, font, colour) {
    ctx.font = font || LABEL_FONT;
    ctx.textAlign = align;
    ctx.textBaseline = "alphabetic";
    ctx.fillStyle = colour || LABEL_COLOUR;
    ctx.fillText(value, x, y);
  }

  function hline(ctx, x0, x1, y, colour) {
    ctx.strokeStyle = colour;
    ctx.beginPath();
    ctx.moveTo(x0, Math.round(y) + 0.5);
    ctx.lineTo(x1, Math.round(y) + 0.5);
    ctx.stroke();
  }

  function vline(ctx, x, y0, y1, colour) {
    ctx.strokeStyle = colour;
    ctx.beginPath();
    ctx.moveTo(Math.round(x) + 0.5, y0);
    ctx.lineTo(Math.round(x) + 0.5, y1);
    ctx.stroke();
  }

  function clipTo(ctx, rect) {
    ctx.beginPath();
    ctx.rect(rect.left, rect.top, rect.width, rect.height);
    ctx.clip();
  }

  function brandGradient(ctx, x0, x1) {
    const g = ctx.createLinearGradient(x0, 0, x1, 0);
    g.addColorStop(0, VIOLET);
    g.addColorStop(0.55, "rgb(111, 116, 242)");
    g.addColorStop(1, BLUE);
    return g;
  }

  // Pictures that stay the same from frame to frame (the grid with its labels, the body's
  // colouring) are painted once into a layer the size of the canvas and copied in: a
  // software-rendered web view repaints the canvas 30 times a second. Layers are kept per
  // canvas and key; without a document to make one (Node) there is none.
  const layers = new WeakMap();

  function cachedLayer(view, key, paint) {
    const doc = view.canvas.ownerDocument;
    if (!doc) return null;
    const fullKey = key + "|" + view.canvas.width + "x" + view.canvas.height + "|" + view.r;
    let byKey = layers.get(view.canvas);
    if (!byKey) layers.set(view.canvas, (byKey = new Map()));
    let layer = byKey.get(fullKey);
    if (!layer) {
      if (byKey.size > 8) byKey.clear();
      layer = doc.createElement("canvas");
      layer.width = view.canvas.width;
      layer.height = view.canvas.height;
      const ctx = layer.getContext("2d");
      ctx.setTransform(view.r, 0, 0, view.r, 0, 0);
      paint(ctx);
      byKey.set(fullKey, layer);
    }
    return layer;
  }

  // Paints into the view through a cached layer when one can be had, else directly.
  function paintCached(view, ctx, key, paint) {
    const layer = cachedLayer(view, key, paint);
    if (layer) ctx.drawImage(layer, 0, 0, view.w, view.h);
    else paint(ctx);
  }

  function frequencyLabels(ctx, w, h) {
    const y = h - PAD.bottom + 18;
    for (const [f, label] of FREQ_LABELS) text(ctx, label, xOf(f, w), y, "center");
    text(ctx, "Hz", xOf(20000, w) + 14, y, "left");
  }

  function drawGrid(ctx, w, h, range) {
    const p = plotRect(w, h);
    ctx.lineWidth = 1;
    const labelled = new Set(FREQ_LABELS.map((entry) => entry[0]));
    for (const f of GRID_FREQS) {
      vline(ctx, xOf(f, w), p.top, p.bottom, labelled.has(f) ? "rgba(255, 255, 255, 0.085)" : "rgba(255, 255, 255, 0.04)");
    }
    for (let db = range.top; db >= range.bottom - 1e-9; db -= range.step) {
      const y = yOf(db, h, range.top, range.bottom);
      hline(ctx, p.left, p.right, y, db === 0 ? "rgba(255, 255, 255, 0.12)" : "rgba(255, 255, 255, 0.05)");
      text(ctx, fmtScale(db), p.left - 10, y + 4, "right");
    }
    text(ctx, "dB", p.left - 10, p.top - 12, "right");
    frequencyLabels(ctx, w, h);
  }

  // The polyline of one run of a curve.
  function tracePath(ctx, values, first, last, w, h, range, moveFirst) {
    for (let i = first; i <= last; i++) {
      const x = xOf(FREQ[i], w), y = plotY(values[i], h, range);
      if (i === first && moveFirst) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
    }
  }

  function strokeCurve(ctx, values, w, h, range, glow) {
    ctx.beginPath();
    for (const [first, last] of runs(values)) tracePath(ctx, values, first, last, w, h, range, true);
    if (glow) glowUnder(ctx, glow);
    ctx.stroke();
  }

  // A soft glow under the current path, as two wide translucent strokes of its colour.
  // A canvas shadow blur looks alike but costs several milliseconds a frame when the page
  // is drawn in software; these cost a fraction of one.
  function glowUnder(ctx, glow) {
    const width = ctx.lineWidth, style = ctx.strokeStyle;
    ctx.strokeStyle = glow.colour;
    ctx.globalAlpha = 0.16;
    ctx.lineWidth = width + glow.blur;
    ctx.stroke();
    ctx.globalAlpha = 0.28;
    ctx.lineWidth = width + glow.blur * 0.45;
    ctx.stroke();
    ctx.globalAlpha = 1;
    ctx.lineWidth = width;
    ctx.strokeStyle = style;
  }

  function drawSpectrumView(ctx, w, h, range, model) {
    const p = plotRect(w, h);
    const curves = spectrumCurves(model.spec, model.avg, model.holdSpec, model.average, model.slope);
    ctx.save();
    clipTo(ctx, p);

    if (curves.body) {
      const bodyRuns = runs(curves.body);
      const fillPath = () => {
        ctx.beginPath();
        for (const [first, last] of bodyRuns) {
          ctx.moveTo(xOf(FREQ[first], w), p.bottom);
          tracePath(ctx, curves.body, first, last, w, h, range, false);
          ctx.lineTo(xOf(FREQ[last], w), p.bottom);
          ctx.closePath();
        }
      };
      // The brand gradient darkened towards the bottom, as one pattern fill.
      const paintBody = (layerCtx) => {
        layerCtx.fillStyle = brandGradient(layerCtx, p.left, p.right);
        layerCtx.globalAlpha = 0.9;
        layerCtx.fillRect(p.left, p.top, p.width, p.height);
        layerCtx.globalAlpha = 1;
        const fade = layerCtx.createLinearGradient(0, p.top, 0, p.bottom);
        fade.addColorStop(0, panel(0));
        fade.addColorStop(0.35, panel(0.12));
        fade.addColorStop(1, panel(0.62));
        layerCtx.fillStyle = fade;
        layerCtx.fillRect(p.left, p.top, p.width, p.height);
      };
      const layer = cachedLayer(model.canvasView, "body", paintBody);
      if (layer) {
        const pattern = ctx.createPattern(layer, "no-repeat");
        pattern.setTransform({ a: 1 / model.r, b: 0, c: 0, d: 1 / model.r, e: 0, f: 0 });
        fillPath();
        ctx.fillStyle = pattern;
        ctx.fill();
      } else {
        ctx.save();
        fillPath();
        ctx.clip();
        paintBody(ctx);
        ctx.restore();
      }

      ctx.lineWidth = 2.2;
      ctx.lineJoin = "round";
      ctx.strokeStyle = "#cdb6ff";
      strokeCurve(ctx, curves.body, w, h, range, { colour: "rgb(143, 102, 247)", blur: 14 });
    }

    if (model.average && curves.live) {
      ctx.lineWidth = 1.1;
      ctx.strokeStyle = "rgba(255, 255, 255, 0.82)";
      strokeCurve(ctx, curves.live, w, h, range, { colour: "rgba(255, 255, 255, 0.5)", blur: 4 });
    }

    if (model.hold && curves.hold) {
      ctx.lineWidth = 1;
      ctx.setLineDash([3, 3]);
      ctx.strokeStyle = "rgba(150, 200, 255, 0.75)";
      strokeCurve(ctx, curves.hold, w, h, range);
      ctx.setLineDash([]);
    }
    ctx.restore();
    return curves.body;
  }

  function roundedTopBar(ctx, x, y, width, height, radius) {
    const rad = Math.max(0, Math.min(radius, width / 2, height));
    ctx.moveTo(x, y + height);
    ctx.lineTo(x, y + rad);
    ctx.arcTo(x, y, x + rad, y, rad);
    ctx.lineTo(x + width - rad, y);
    ctx.arcTo(x + width, y, x + width, y + rad, rad);
    ctx.lineTo(x + width, y + height);
    ctx.closePath();
  }

  function drawRmsView(ctx, w, h, range, model) {
    const p = plotRect(w, h);
    const bars = rmsBars(model.bands, model.avgBands, model.average, w);
    if (bars.length === 0) return;
    ctx.save();
    clipTo(ctx, p);
    const g = ctx.createLinearGradient(0, p.top, 0, p.bottom);
    g.addColorStop(0, "#d9c9ff");
    g.addColorStop(0.25, "#ae8aff");
    g.addColorStop(1, "rgba(91, 164, 255, 0.35)");
    ctx.beginPath();
    for (const bar of bars) {
      const top = plotY(bar.value, h, range);
      if (p.bottom - top > 0.5) roundedTopBar(ctx, bar.x - bar.width / 2, top, bar.width, p.bottom - top, 3);
    }
    ctx.lineWidth = 1;
    glowUnder(ctx, { colour: "rgba(143, 102, 247, 0.75)", blur: 12 });
    ctx.fillStyle = g;
    ctx.fill();

    const holds = model.hold ? series(model.holdBands, BANDS) : null;
    if (holds && bars.length) {
      ctx.fillStyle = "rgba(255, 255, 255, 0.9)";
      const width = bars[0].width;
      for (let b = 0; b < BANDS; b++) {
        if (!(holds[b] > -150)) continue;
        const y = plotY(holds[b], h, range);
        ctx.fillRect(xOf(BAND_FC[b], w) - width / 2, y - 1, width, 2);
      }
    }
    ctx.restore();
  }

  function drawEqView(ctx, w, h, range, model) {
    const p = plotRect(w, h);
    const eq = eqCurve(model.avg, model.silent);
    const zero = yOf(0, h, range.top, range.bottom);
    const parts = runs(eq);
    ctx.save();
    clipTo(ctx, p);
    if (parts.length) {
      ctx.beginPath();
      for (const [first, last] of parts) {
        ctx.moveTo(xOf(FREQ[first], w), zero);
        tracePath(ctx, eq, first, last, w, h, range, false);
        ctx.lineTo(xOf(FREQ[last], w), zero);
        ctx.closePath();
      }
      ctx.globalAlpha = 0.28;
      ctx.fillStyle = brandGradient(ctx, p.left, p.right);
      ctx.fill();
      ctx.globalAlpha = 1;

      ctx.lineWidth = 3;
      ctx.lineJoin = "round";
      ctx.lineCap = "round";
      ctx.strokeStyle = brandGradient(ctx, p.left, p.right);
      strokeCurve(ctx, eq, w, h, range, { colour: "rgb(143, 102, 247)", blur: 16 });
      ctx.lineCap = "butt";
    }
    ctx.lineWidth = 1;
    ctx.setLineDash([4, 4]);
    hline(ctx, p.left, p.right, zero, "rgba(255, 255, 255, 0.35)");
    ctx.setLineDash([]);
    ctx.restore();
    return eq;
  }

  function drawWaterfallView(ctx, w, h, model) {
    const p = plotRect(w, h);
    if (model.waterfall && model.waterfall.width > 0 && model.waterfall.height > 0) {
      ctx.imageSmoothingEnabled = true;
      ctx.drawImage(model.waterfall, p.left, p.top, p.width, p.height);
    }
    paintCached(model.canvasView, ctx, "waterfall", (layerCtx) => {
      layerCtx.lineWidth = 1;
      for (const [f] of FREQ_LABELS) vline(layerCtx, xOf(f, w), p.top, p.bottom, "rgba(255, 255, 255, 0.06)");
      frequencyLabels(layerCtx, w, h);
      text(layerCtx, "now", p.left - 10, p.top + 9, "right");
      text(layerCtx, MINUS + waterfallSeconds(h).toFixed(0) + " s", p.left - 10, p.bottom, "right");
    });
  }

  function drawHover(ctx, w, h, model, values) {
    const hover = model.hover;
    const p = plotRect(w, h);
    const x = clamp(hover.x, p.left, p.right);
    ctx.lineWidth = 1;
    vline(ctx, x, p.top, p.bottom, "rgba(255, 255, 255, 0.22)");

    const label = hoverText(x, w, model.view, values);
    ctx.font = "12px " + MONO;
    const boxWidth = Math.ceil(ctx.measureText(label).width) + 20;
    const boxHeight = 24;
    const box = hoverBox(x, hover.y, boxWidth, boxHeight, w, h);
    ctx.fillStyle = "rgba(22, 20, 38, 0.92)";
    ctx.strokeStyle = "rgba(201, 182, 255, 0.35)";
    ctx.beginPath();
    roundRect(ctx, box.x, box.y, boxWidth, boxHeight, 7);
    ctx.fill();
    ctx.stroke();
    text(ctx, label, box.x + 10, box.y + 16, "left", "12px " + MONO, "rgba(244, 242, 255, 0.95)");
  }

  function roundRect(ctx, x, y, width, height, radius) {
    const rad = Math.min(radius, width / 2, height / 2);
    ctx.moveTo(x + rad, y);
    ctx.arcTo(x + width, y, x + width, y + height, rad);
    ctx.arcTo(x + width, y + height, x, y + height, rad);
    ctx.arcTo(x, y + height, x, y, rad);
    ctx.arcTo(x, y, x + width, y, rad);
    ctx.closePath();
  }

  // The analyser in its current view. model: view, range (id), slope, average, hold,
  // spec, avg, bands, silent, holdSpec, holdBands, avgBands, hasFrame, hover ({x, y} in
  // CSS pixels or null), waterfall (the row buffer) and r.
  function drawAnalyser(view, model) {
    const ctx = begin(view);
    if (!ctx) return;
    const w = view.w, h = view.h;
    const m = Object.assign({}, model, { r: view.r, canvasView: view });
    const which = viewOf(m.view);
    if (which === "waterfall") {
      drawWaterfallView(ctx, w, h, m);
      return;
    }
    const range = verticalRange(which, m.range);
    paintCached(view, ctx, "grid|" + which + "|" + m.range, (layerCtx) => drawGrid(layerCtx, w, h, range));
    if (!m.hasFrame) return;

    let values = null;
    if (which === "spectrum") values = drawSpectrumView(ctx, w, h, range, m);
    else if (which === "eq") values = drawEqView(ctx, w, h, range, m);
    else drawRmsView(ctx, w, h, range, m);

    if (m.hover && insidePlot(m.hover.x, m.hover.y, w, h)) drawHover(ctx, w, h, Object.assign(m, { view: which }), values);
  }

  // Adds one row to the waterfall buffer: the old rows move down, the new one goes on top.
  function addWaterfallRow(buffer, spec, range, slope, r) {
    const ctx = buffer.getContext("2d");
    const W = buffer.width, H = buffer.height;
    if (!ctx || W < 1 || H < 1) return;
    const rowHeight = Math.min(H, waterfallRowHeight(r));
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalCompositeOperation = "copy";
    ctx.drawImage(buffer, 0, rowHeight);
    ctx.globalCompositeOperation = "source-over";
    const row = waterfallRow(spec, W, range.top, range.bottom, slope);
    const image = ctx.createImageData(W, rowHeight);
    for (let y = 0; y < rowHeight; y++) image.data.set(row, y * W * 4);
    ctx.putImageData(image, 0, 0);
  }

  function clearBuffer(buffer) {
    const ctx = buffer.getContext("2d");
    if (!ctx) return;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, buffer.width, buffer.height);
  }

  // The goniometer: its half-circle grid, the fading dot buffer and the new dots.
  const GONIO_HALO = Object.freeze([[-2, 0], [2, 0], [0, -2], [0, 2]]);

  function drawGonio(view, buffer, gonio, silent) {
    const ctx = begin(view);
    if (!ctx) return;
    const { cx, cy, R } = gonioGeometry(view.w, view.h);

    paintCached(view, ctx, "gonio", (layerCtx) => {
      layerCtx.lineWidth = 1;
      layerCtx.strokeStyle = "rgba(255, 255, 255, 0.16)";
      layerCtx.beginPath();
      layerCtx.arc(cx, cy, R, Math.PI, 2 * Math.PI);
      layerCtx.stroke();
      layerCtx.strokeStyle = "rgba(255, 255, 255, 0.07)";
      layerCtx.beginPath();
      layerCtx.arc(cx, cy, R / 2, Math.PI, 2 * Math.PI);
      layerCtx.moveTo(cx - R - 6, cy);
      layerCtx.lineTo(cx + R + 6, cy);
      for (const angle of [-Math.PI / 4, 0, Math.PI / 4]) {
        layerCtx.moveTo(cx, cy);
        layerCtx.lineTo(cx + Math.sin(angle) * R, cy - Math.cos(angle) * R);
      }
      layerCtx.stroke();
      const font = "600 12px " + SANS;
      text(layerCtx, "M", cx, cy - R - 6, "center", font);
      text(layerCtx, "L", cx - 0.78 * R - 10, cy - 0.78 * R + 4, "center", font);
      text(layerCtx, "R", cx + 0.78 * R + 10, cy - 0.78 * R + 4, "center", font);
    });

    const bctx = buffer && buffer.width > 0 && buffer.height > 0 ? buffer.getContext("2d") : null;
    if (bctx) {
      bctx.setTransform(1, 0, 0, 1, 0, 0);
      bctx.globalCompositeOperation = "destination-out";
      bctx.fillStyle = "rgba(0, 0, 0, 0.3)";
      bctx.fillRect(0, 0, buffer.width, buffer.height);
      bctx.globalCompositeOperation = "lighter";
      if (!silent) {
        bctx.setTransform(view.r, 0, 0, view.r, 0, 0);
        // One fill per colour: dots grouped by their rounded colour.
        const groups = new Map();
        for (const dot of gonioDots(gonio, cx, cy, R)) {
          const colour = gonioColour(dot.t);
          if (!groups.has(colour)) groups.set(colour, []);
          groups.get(colour).push(dot);
        }
        groups.forEach((dots, colour) => {
          bctx.fillStyle = colour;
          bctx.beginPath();
          for (const dot of dots) bctx.rect(dot.x - 0.9, dot.y - 0.9, 1.8, 1.8);
          bctx.fill();
        });
      }
      bctx.globalCompositeOperation = "source-over";
      bctx.setTransform(1, 0, 0, 1, 0, 0);

      // The dots with a soft halo: the buffer added faintly at small offsets around
      // them (a blurred shadow of the whole buffer costs far more in software), then
      // itself on top.
      ctx.save();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.globalCompositeOperation = "lighter";
      ctx.globalAlpha = 0.22;
      for (const [dx, dy] of GONIO_HALO) ctx.drawImage(buffer, dx, dy);
      ctx.globalCompositeOperation = "source-over";
      ctx.globalAlpha = 1;
      ctx.drawImage(buffer, 0, 0);
      ctx.restore();
    }

    ctx.fillStyle = "#ffffff";
    ctx.beginPath();
    ctx.arc(cx, cy, 2.5, 0, 2 * Math.PI);
    ctx.fill();
  }

  // The loudness history against the target, with the pin. model: target (LUFS),
  // values, span, I, units, hoverX (CSS pixels or null). Returns the pin drawn (or null).
  function drawHistory(view, model) {
    const ctx = begin(view);
    if (!ctx) return null;
    const w = view.w, h = view.h;
    const rect = historyRect(w, h);
    const target = isNum(model.target) ? model.target : TARGETS[0].lufs;
    const range = historyRange(target);
    const span = historyAxisSpan(model.span);

    ctx.lineWidth = 1;
    for (let v = range.top; v >= range.bottom; v -= 6) {
      const y = historyY(v, range, rect);
      hline(ctx, rect.left, rect.right, y, "rgba(255, 255, 255, 0.07)");
      text(ctx, spanMarkLabel(v, model.units, target), rect.left - 8, y + 4, "right", "10px " + MONO);
    }
    const ticks = historyTicks(span);
    ctx.font = "10px " + MONO;
    for (const t of ticks) {
      const x = historyX(t, span, rect);
      if (t > 0) vline(ctx, x, rect.top, rect.bottom, "rgba(255, 255, 255, 0.04)");
      const label = fmtTime(t);
      const half = ctx.measureText(label).width / 2;
      const align = x - half < rect.left ? "left" : x + half > w - 2 ? "right" : "center";
      text(ctx, label, align === "right" ? w - 2 : x, h - 6, align, "10px " + MONO);
    }

    ctx.save();
    clipTo(ctx, rect);
    ctx.lineWidth = 1.5;
    ctx.setLineDash([6, 5]);
    hline(ctx, rect.left, rect.right, historyY(target, range, rect), "rgba(255, 255, 255, 0.75)");
    ctx.setLineDash([]);
    ctx.restore();

    const values = Array.isArray(model.values) ? model.values : [];
    if (values.length < 2) return null;
    const points = historyPoints(values, model.span, range, rect);
    const parts = runs(points.map((pt) => pt.y));

    ctx.save();
    clipTo(ctx, rect);
    const fill = ctx.createLinearGradient(0, rect.top, 0, rect.bottom);
    fill.addColorStop(0, "rgba(143, 102, 247, 0.45)");
    fill.addColorStop(1, "rgba(91, 164, 255, 0.04)");
    ctx.beginPath();
    for (const [first, last] of parts) {
      ctx.moveTo(points[first].x, rect.bottom);
      for (let i = first; i <= last; i++) ctx.lineTo(points[i].x, points[i].y);
      ctx.lineTo(points[last].x, rect.bottom);
      ctx.closePath();
    }
    ctx.fillStyle = fill;
    ctx.fill();
    ctx.beginPath();
    for (const [first, last] of parts) {
      ctx.moveTo(points[first].x, points[first].y);
      for (let i = first + 1; i <= last; i++) ctx.lineTo(points[i].x, points[i].y);
    }
    ctx.lineWidth = 2;
    ctx.lineJoin = "round";
    ctx.strokeStyle = "#a98bff";
    ctx.shadowColor = "rgba(143, 102, 247, 0.8)";
    ctx.shadowBlur = 8 * view.r;
    ctx.stroke();
    ctx.restore();

    const hovering = isNum(model.hoverX) && model.hoverX > rect.left;
    const index = hovering ? historyNearest(model.hoverX, points) : points.length - 1;
    const point = points[index];
    const pin = pinText(model.I, values, model.span, hovering ? index : null, model.units, target);
    const py = isNum(point.y) ? clamp(point.y, rect.top, rect.bottom) : rect.bottom;
    drawPin(ctx, point.x, py, w, pin);
    return { index: index, value: pin.value, label: pin.label };
  }

  function drawPin(ctx, px, py, w, pin) {
    const place = pinPlacement(px, py, w);
    ctx.font = "600 12px " + SANS;
    const valueWidth = ctx.measureText(pin.value).width;
    ctx.font = "10px " + SANS;
    const labelWidth = ctx.measureText(pin.label).width;
    const boxWidth = Math.ceil(Math.max(valueWidth, labelWidth)) + 18;
    const boxHeight = 34;
    const bx = clamp(place.x - boxWidth / 2, 2, Math.max(2, w - boxWidth - 2));
    const by = place.below ? py + 10 : py - 10 - boxHeight;

    ctx.fillStyle = "rgba(251, 250, 247, 0.96)";
    ctx.shadowColor = "rgba(0, 0, 0, 0.35)";
    ctx.shadowBlur = 10;
    ctx.beginPath();
    roundRect(ctx, bx, by, boxWidth, boxHeight, 7);
    ctx.fill();
    ctx.shadowBlur = 0;
    text(ctx, pin.value, bx + boxWidth / 2, by + 15, "center", "600 12px " + SANS, "#17181c");
    text(ctx, pin.label, bx + boxWidth / 2, by + 28, "center", "10px " + SANS, "#666d68");

    ctx.fillStyle = "#ffffff";
    ctx.strokeStyle = VIOLET;
    ctx.lineWidth = 2.5;
    ctx.beginPath();
    ctx.arc(px, py, 4, 0, 2 * Math.PI);
    ctx.fill();
    ctx.stroke();
  }

  return {
    // tables
    POINTS, BANDS, FREQ, BAND_FC, TARGETS, RANGES, RESOLUTIONS, VIEWS, SLOPES, NOTES, LAYOUT, PAD,
    LOUDNESS_SCALES, UNITS, PEAK_SPAN, PSR_SECONDS, HISTORY_SILENCE, METERS, NO_LEVEL, HOLD_SECONDS, HOLD_FALL, TP_RELEASE, HIST_BINS, LRA_MIN_HISTORY,
    HISTORY_MARGIN, WATERFALL_STOPS, WATERFALL_COLOURS,
    // formats
    fmt, fmtSigned, fmtHz, fmtTime, noteOf, fmtScale, fmtLoudness, loudnessUnit, spanMarkLabel,
    // settings
    targetOf, rangeOf, resolutionLabel, viewOf, slopeOf, loudnessScaleOf, unitsOf, rangeNote, targetNote, viewNote,
    // status lines
    stereoStatus, correlationStatus, dynamicsStatus, corrStep, recentMax, peakRatio,
    // meters
    loudnessSpan, fraction, levelOf, release, holdStep, meterStep, levelHeight, markBottom, holdBottom, holdVisible,
    // analyser
    series, plotRect, xOf, freqAt, yOf, plotY, verticalRange, slopeAt, pointIndex, spectrumCurves, analyserShowsSignal,
    eqCurve,
    runs, rmsBars, hoverText, hoverBox, insidePlot,
    // waterfall
    waterfallT, waterfallColour, waterfallSize, waterfallRowHeight, waterfallSeconds, waterfallRow,
    // goniometer, histogram, history
    gonioGeometry, gonioDots, gonioColour, histogram,
    historyRange, historyAxisSpan, historyTickStep, historyTicks, historyRect, historyPoints, historyNearest,
    pinText, pinPlacement,
    // canvases
    sizeCanvas, drawAnalyser, addWaterfallRow, clearBuffer, drawGonio, drawHistory
  };
});
