"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");

const P = require(path.join(__dirname, "../../meter/ui/plots.js"));

const MINUS = "\u2212";
const DASH = "\u2013";

const near = (actual, expected, eps = 1e-9, what = "") =>
    assert.ok(Math.abs(actual - expected) <= eps, `${what} ${actual} is not within ${eps} of ${expected}`);

// A grid point is at most half a grid step (in octaves) away from any frequency.
const HALF_STEP_OCTAVES = Math.log2(1000) / (P.POINTS - 1) / 2;

test("number formats", async (t) => {
    await t.test("fmt and fmtSigned: typographic minus, en dash for anything not a finite number", () => {
        for (const [args, expected] of [
            [[-14.236], `${MINUS}14.2`],
            [[-14.236, 2], `${MINUS}14.24`],
            [[3.14159, 0], "3"],
            [[0], "0.0"],
            [[-0], "0.0"],
            [[null], DASH],
            [[undefined], DASH],
            [[NaN], DASH],
            [[-Infinity], DASH],
            [["-14"], DASH],
        ]) {
            assert.equal(P.fmt(...args), expected, `fmt(${args})`);
        }
        for (const [v, expected] of [[0, "+0.00"], [0.724, "+0.72"], [-0.5, `${MINUS}0.50`], [null, DASH], [NaN, DASH]]) {
            assert.equal(P.fmtSigned(v), expected, `fmtSigned(${v})`);
        }
    });

    await t.test("fmtHz rounds below 1 kHz, two decimals in kHz, one from 10 kHz; noteOf names the nearest semitone", () => {
        for (const [f, hz, note] of [
            [440, "440 Hz", "A4"],
            [20.15, "20 Hz", "E0"],
            [261.63, "262 Hz", "C4"],
            [277.18, "277 Hz", "C\u266f4"],
            [999.4, "999 Hz", "B5"],
            [1000, "1.00 kHz", "B5"],
            [2000, "2.00 kHz", "B6"],
            [12345, "12.3 kHz", "G9"],
            [20000, "20.0 kHz", "D\u266f10"],
        ]) {
            assert.equal(P.fmtHz(f), hz, `fmtHz(${f})`);
            assert.equal(P.noteOf(f), note, `noteOf(${f})`);
        }
        assert.equal(P.fmtHz(NaN), DASH);
        assert.equal(P.noteOf(0), "");
        assert.equal(P.noteOf(null), "");
    });

    await t.test("fmtTime: whole seconds, hours only when there are some", () => {
        for (const [s, expected] of [
            [3909, "1:05:09"], [187, "3:07"], [187.99, "3:07"], [59.5, "0:59"], [3600, "1:00:00"],
            [0, "0:00"], [-5, "0:00"], [NaN, "0:00"], [null, "0:00"],
        ]) {
            assert.equal(P.fmtTime(s), expected, `fmtTime(${s})`);
        }
    });

    await t.test("scale labels: a plus above zero, nothing at zero", () => {
        assert.deepEqual([12, 0, -96].map(P.fmtScale), ["+12", "0", `${MINUS}96`]);
        assert.deepEqual([0, -6, -60].map((db) => P.spanMarkLabel(db, "lufs", -14)), ["0", `${MINUS}6`, `${MINUS}60`]);
        // In LU, a mark reads as its distance from the target.
        assert.deepEqual([-5, -14, -32].map((db) => P.spanMarkLabel(db, "lu", -14)), ["+9", "0", `${MINUS}18`]);
    });

    await t.test("loudness in LUFS, or in LU signed about the target", () => {
        for (const [v, units, expected] of [
            [-14.236, "lufs", `${MINUS}14.2`], [-14.236, "lu", `${MINUS}0.2`], [-9.96, "lu", "+4.0"], [-23, "LU?", `${MINUS}23.0`],
            [-14.04, "lu", "0.0"], [-13.96, "lu", "0.0"], [-14, "lu", "0.0"],
            [null, "lu", DASH], [NaN, "lufs", DASH],
        ]) {
            assert.equal(P.fmtLoudness(v, units, -14), expected, `${v} in ${units}`);
        }
        assert.deepEqual(["lufs", "lu", "dB"].map(P.loudnessUnit), ["LUFS", "LU", "LUFS"]);
    });
});

test("settings fall back to their first entry, with the texts the menus show", () => {
    for (const id of ["nope", undefined, null, 3, "Streaming"]) {
        assert.equal(P.targetOf(id).id, "streaming", `target ${id}`);
        assert.equal(P.rangeOf(id).id, "full", `range ${id}`);
        assert.equal(P.resolutionLabel(id), "1/3 Oct", `resolution ${id}`);
        assert.equal(P.viewOf(id), "spectrum", `view ${id}`);
        assert.equal(P.loudnessScaleOf(id).id, "full", `loudness scale ${id}`);
        assert.equal(P.unitsOf(id), "lufs", `units ${id}`);
    }
    assert.deepEqual(["atsc", "spotifyLoud", "broadcast"].map((id) => P.targetNote(P.targetOf(id))),
                     [`${MINUS}24 LUFS \u00b7 ${MINUS}2 dBTP`, `${MINUS}11 LUFS \u00b7 ${MINUS}2 dBTP`,
                      `${MINUS}23 LUFS \u00b7 ${MINUS}1 dBTP`]);
    assert.deepEqual(P.TARGETS.filter((t) => t.more).map((t) => t.id), ["youtube", "spotifyLoud", "podcast", "atsc"]);
    assert.deepEqual(P.RANGES.map(P.rangeNote),
                     [`+12 \u2026 ${MINUS}96 dB`, `0 \u2026 ${MINUS}72 dB`, `${MINUS}12 \u2026 ${MINUS}60 dB`]);
    assert.equal(P.resolutionLabel("fft"), "FFT");
    assert.deepEqual(["fft", "oct24", "oct12", "oct6", "oct3"].map(P.resolutionLabel),
                     ["FFT", "1/24 Oct", "1/12 Oct", "1/6 Oct", "1/3 Oct"]);
    assert.equal(P.slopeOf("4.5"), 4.5);
    assert.equal(P.slopeOf("steep"), 0);
    assert.deepEqual([["spectrum", 0], ["spectrum", 4.5], ["eq", 3], ["rms", 0], ["waterfall", 0]].map((a) => P.viewNote(...a)),
                     ["", "Slope 4.5 dB/oct", `Tonal balance vs. ${MINUS}4.5 dB/oct`, "1/3-octave band levels", "Spectrogram"]);
});

test("status lines at their boundaries", async (t) => {
    const check = (fn, cases) => {
        for (const [args, kind, text] of cases) {
            assert.deepEqual(fn(...args), { kind, text }, `${fn.name}(${args})`);
        }
    };

    await t.test("stereo image", () => check(P.stereoStatus, [
        [[true, true, 0.5], "idle", "No signal"],
        [[false, false, 0.5], "ok", "<em>Mono</em>"],
        [[false, true, 0.0399], "ok", "<em>Mono</em>"],
        [[false, true, 0.04], "ok", "<em>Narrow</em> and focused"],
        [[false, true, 0.2999], "ok", "<em>Narrow</em> and focused"],
        [[false, true, 0.3], "ok", "<em>Wide</em> and natural"],
        [[false, true, 0.8499], "ok", "<em>Wide</em> and natural"],
        [[false, true, 0.85], "warning", "<em>Very wide</em>, check mono"],
        [[false, true, NaN], "ok", "<em>Mono</em>"],
    ]));

    await t.test("correlation", () => check(P.correlationStatus, [
        [[true, -1], "idle", "No signal"],
        [[false, -0.2001], "warning", "<em>Phase issues</em>, check mono"],
        [[false, -0.2], "warning", "Very wide, <em>check mono</em>"],
        [[false, 0.0999], "warning", "Very wide, <em>check mono</em>"],
        [[false, 0.1], "ok", "No phase issues"],
    ]));

    await t.test("dynamics: 30 history values before the range counts", () => check(P.dynamicsStatus, [
        [[29, false, 8], "idle", "Play to measure"],
        [[29, true, 8], "idle", "Measuring\u2026"],
        [[0, true, 0], "idle", "Measuring\u2026"],
        [[30, false, 2.99], "warning", "<em>Very compressed</em>"],
        [[30, true, 3], "ok", "<em>Tight</em> and controlled"],
        [[30, true, 4.99], "ok", "<em>Tight</em> and controlled"],
        [[30, true, 5], "ok", "<em>Well balanced</em>"],
        [[30, true, 12], "ok", "<em>Well balanced</em>"],
        [[30, true, 12.01], "ok", "<em>Very dynamic</em>"],
        // A DAW's pre-roll of silence: no range, and no verdict.
        [[30, true, null], "idle", "Nothing measured yet"],
        [[300, false, undefined], "idle", "Nothing measured yet"],
    ]));
});

test("meters", async (t) => {
    const meter = (id) => P.METERS.find((m) => m.id === id);
    const run = (def, state, value, seconds, dt) => {
        for (let elapsed = 0; elapsed < seconds - 1e-9; elapsed += dt) state = P.meterStep(def, state, value, dt);
        return state;
    };
    const start = { shown: P.NO_LEVEL, hold: P.NO_LEVEL, age: 0 };

    await t.test("a hold stays 2 s after the peak, then falls at 10 dB/s, never below the level", () => {
        const afterPeak = P.meterStep(meter("S"), start, -10, 0.05);
        assert.equal(afterPeak.hold, -10);
        assert.equal(afterPeak.shown, -10);
        for (const [seconds, hold] of [[1, -10], [2, -10], [2.5, -15], [3, -20], [3.5, -25]]) {
            near(run(meter("S"), afterPeak, -40, seconds, 0.05).hold, hold, 1e-6, `hold after ${seconds} s`);
        }
        // Frame times that do not divide the hold time: the fall starts exactly at 2 s.
        near(run(meter("M"), afterPeak, -40, 2.1, 0.3).hold, -11, 1e-6);
        assert.equal(run(meter("M"), afterPeak, -12, 10, 0.05).hold, -12);
        assert.equal(run(meter("M"), afterPeak, -40, 60, 0.25).hold, -40);
        // Loudness levels follow their value at once.
        assert.equal(run(meter("M"), afterPeak, -40, 0.05, 0.05).shown, -40);
    });

    await t.test("true-peak levels rise at once and fall at 24 dB/s; no value reads far below the scale", () => {
        const peak = P.meterStep(meter("L"), start, -1, 0.033);
        assert.equal(peak.shown, -1);
        near(run(meter("L"), peak, null, 0.5, 0.1).shown, -13, 1e-9);
        near(run(meter("R"), peak, -6, 0.1, 0.1).shown, -3.4, 1e-9);
        assert.equal(run(meter("R"), peak, -6, 1, 0.1).shown, -6);
        assert.equal(P.meterStep(meter("R"), peak, -0.5, 0.1).shown, -0.5);
        assert.equal(P.levelOf(NaN), P.NO_LEVEL);
    });

    await t.test("integrated loudness has no hold", () => {
        const state = P.meterStep(meter("I"), start, -14, 0.05);
        assert.equal(state.shown, -14);
        assert.equal(P.holdVisible(state.hold), false);
    });

    await t.test("positions on a 0 .. -60 dB bar with 3 px at each end", () => {
        assert.deepEqual([5, 0, -30, -60, -75, null, NaN].map((db) => P.fraction(db)), [1, 1, 0.5, 0, 0, 0, 0]);
        assert.equal(P.levelHeight(-30, 126), 60);
        assert.equal(P.markBottom(-14, 126), 3 + (46 / 60) * 120);
        assert.equal(P.holdBottom(0, 126), 122);
        assert.deepEqual([-60, -59.9, P.NO_LEVEL].map((db) => P.holdVisible(db)), [false, true, false]);
    });

    await t.test("loudness scales: the full range in LUFS, EBU +9 and +18 about the target", () => {
        for (const [scale, target, top, bottom, marks] of [
            ["full", -14, 0, -60, 11], ["ebu9", -23, -14, -41, 10], ["ebu18", -14, 4, -50, 10], ["bogus", -23, 0, -60, 11],
        ]) {
            const span = P.loudnessSpan(scale, target);
            assert.deepEqual([span.top, span.bottom, span.marks.length], [top, bottom, marks], scale);
            assert.deepEqual([span.marks[0], span.marks[span.marks.length - 1]], [top, bottom], `${scale} marks`);
        }
        // On the +9 scale the target sits two thirds of the way up, and a bar's ends are its span's.
        const ebu9 = P.loudnessSpan("ebu9", -23);
        near(P.fraction(-23, ebu9), 18 / 27, 1e-12);
        assert.deepEqual([-13, -14, -41, -42].map((db) => P.fraction(db, ebu9)), [1, 1, 0, 0]);
        assert.deepEqual([-41, -40.9].map((db) => P.holdVisible(db, ebu9)), [false, true]);
    });

    await t.test("PLR and PSR: peaks over loudness; PSR's peak is the highest of the last 3 s", () => {
        assert.equal(P.peakRatio(-0.5, -9.5), 9);
        assert.equal(P.peakRatio(-0.5, null), null);
        assert.equal(P.peakRatio(undefined, -9), null);
        let window = { entries: [], max: null };
        for (const [value, expected] of [[-6, -6], [-2, -2], [null, -2], [-9, -2]]) {
            window = P.recentMax(window.entries, value, 1, P.PSR_SECONDS);
            assert.equal(window.max, expected);
        }
        // -2 arrived three frames (3 s) ago: it has left the window.
        window = P.recentMax(window.entries, -12, 1, P.PSR_SECONDS);
        assert.equal(window.max, -9);
        assert.equal(P.recentMax([], null, 0.03, 3).max, null);
    });

    await t.test("correlation read-out: 250 ms smoothing, held while no value arrives", () => {
        // From +1 to -1, the read-out crosses -0.2 after 0.25 × ln 2.5 s.
        const crossing = 0.25 * Math.log(2.5);
        assert.ok(P.corrStep(1, -1, crossing - 0.005) > -0.2);
        assert.ok(P.corrStep(1, -1, crossing + 0.005) < -0.2);
        let shown = 1;
        for (let k = 0; k < 7; k++) shown = P.corrStep(shown, -1, 1 / 30);
        near(shown, -1 + 2 * Math.exp(-(7 / 30) / 0.25), 1e-12);
        assert.equal(P.corrStep(0.4, null, 0.1), 0.4);
        assert.equal(P.corrStep(0.4, NaN, 0.1), 0.4);
    });
});

test("analyser geometry", async (t) => {
    const w = 960, h = 370;

    await t.test("20 Hz .. 20 kHz spans the plot between its paddings, and x maps back to the frequency", () => {
        near(P.xOf(20, w), 58);
        near(P.xOf(20000, w), w - 34);
        for (const f of [20, 440, 1000, 15000]) near(P.freqAt(P.xOf(f, w), w), f, 1e-9 * f);
        near(P.yOf(12, h, 12, -96), 26);
        near(P.yOf(-96, h, 12, -96), h - 30);
        assert.equal(P.plotY(40, h, { top: 12, bottom: -96 }), 24);
        assert.equal(P.plotY(-120, h, { top: 12, bottom: -96 }), h - 30);
        assert.equal(P.pointIndex(20), 0);
        assert.equal(P.pointIndex(20000), 319);
        assert.equal(P.pointIndex(5), 0);
        assert.equal(P.pointIndex(96000), 319);
    });

    await t.test("the EQ view has its own ±18 dB range, the others follow the setting", () => {
        assert.deepEqual(P.verticalRange("eq", "detail"), { top: 18, bottom: -18, step: 6 });
        assert.deepEqual(P.verticalRange("spectrum", "mix"), { top: 0, bottom: -72, step: 12 });
        assert.deepEqual(P.verticalRange("rms", "bogus"), { top: 12, bottom: -96, step: 12 });
    });

    await t.test("a 4.5 dB/oct slope tilts through 1 kHz: +4.5 dB at 2 kHz, -4.5 dB at 500 Hz", () => {
        for (const [f, tilt] of [[2000, 4.5], [500, -4.5], [1000, 0], [4000, 9]]) {
            const i = P.pointIndex(f);
            near(P.slopeAt(i, 4.5), tilt, 4.5 * HALF_STEP_OCTAVES, `tilt at ${f} Hz`);
            near(P.slopeAt(i, 4.5), 4.5 * Math.log2(P.FREQ[i] / 1000));
        }
        assert.ok(P.FREQ.every((_, i) => P.slopeAt(i, 0) === 0));
    });

    await t.test("the hover read-out names frequency and note, and the tilted value in the spectrum view", () => {
        const flat = new Array(P.POINTS).fill(-30);
        const curves = P.spectrumCurves(flat, null, null, false, 4.5);
        assert.equal(P.hoverText(P.xOf(2000, w), w, "spectrum", curves.body), `2.00 kHz \u00b7 B6 \u00b7 ${MINUS}25.5 dB`);
        assert.equal(P.hoverText(P.xOf(440, w), w, "spectrum", flat), `440 Hz \u00b7 A4 \u00b7 ${MINUS}30.0 dB`);
        assert.equal(P.hoverText(P.xOf(20.15, w), w, "rms", flat), "20 Hz \u00b7 E0");
        assert.equal(P.hoverText(P.xOf(440, w), w, "eq", new Array(P.POINTS).fill(NaN)), "440 Hz \u00b7 A4");
    });

    await t.test("the hover box stays inside the plot", () => {
        assert.deepEqual(P.hoverBox(100, 200, 150, 24, w, h), { x: 114, y: 166 });
        assert.deepEqual(P.hoverBox(w - 40, 30, 150, 24, w, h), { x: w - 34 - 150, y: 26 });
    });

    await t.test("spectrum curves: average or live body, no hold line before anything is held", () => {
        const spec = new Array(P.POINTS).fill(-40);
        const avg = new Array(P.POINTS).fill(-50);
        const hold = new Array(P.POINTS).fill(P.NO_LEVEL);
        hold[7] = -20;
        const curves = P.spectrumCurves(spec, avg, hold, true, 0);
        assert.equal(curves.body[0], -50);
        assert.equal(curves.live[0], -40);
        assert.ok(Number.isNaN(curves.hold[0]));
        assert.equal(curves.hold[7], -20);
        assert.equal(P.spectrumCurves(spec, avg, hold, false, 0).body[0], -40);
        // Arrays that are short, missing or hold text give no curve; single bad values a gap.
        assert.equal(P.spectrumCurves(spec.slice(1), avg, hold, false, 0).body, null);
        assert.equal(P.spectrumCurves(spec, "x", hold, true, 0).body, null);
        const gappy = spec.slice();
        gappy[3] = "−12";
        assert.deepEqual(P.runs(P.spectrumCurves(gappy, null, null, false, 0).body), [[0, 2], [4, 319]]);
    });
});

// "Waiting for audio" is shown over the analyser only once the input is silent and the
// curves have faded below the floor of the range in view.
test("the analyser shows signal until its curves have faded below the floor", () => {
    const flat = (level, n = P.POINTS) => new Array(n).fill(level);
    const base = { range: "mix", slope: 0, average: false, silent: true,
                   spec: flat(-120), avg: flat(-120), bands: flat(-120, P.BANDS), avgBands: flat(-120, P.BANDS) };
    for (const [what, change, shows] of [
        ["everything below the floor", {}, false],
        ["the live spectrum still fading", { spec: flat(-60) }, true],
        ["the live spectrum just above the 72 dB range's floor", { spec: flat(-71) }, true],
        ["below the floor of the range in view, above another's", { spec: flat(-80) }, false],
        ["the same in the full range", { spec: flat(-80), range: "full" }, true],
        ["the average fading while shown", { avg: flat(-40), average: true }, true],
        ["the average fading while not shown", { avg: flat(-40) }, false],
        ["a tilt lifting the top of a faded spectrum over the floor", { spec: flat(-80), slope: 4.5 }, true],
        ["third-octave bands still fading", { view: "rms", bands: flat(-50, P.BANDS) }, true],
        ["the spectrum is not the bands' picture", { view: "rms", spec: flat(-20) }, false],
        ["the waterfall's newest row still bright", { view: "waterfall", spec: flat(-50) }, true],
        ["the tonal balance view, empty when silent", { view: "eq", avg: flat(-20) }, false],
        ["no frame yet", { spec: null, avg: null, bands: null, avgBands: null }, false],
    ]) {
        assert.equal(P.analyserShowsSignal({ view: "spectrum", ...base, ...change }), shows, what);
    }
});

test("EQ curve", async (t) => {
    const fall = (dbPerOctave, level) => P.FREQ.map((f) => level - dbPerOctave * Math.log2(f / 1000));

    await t.test("a spectrum falling 4.5 dB per octave is a flat line at 0 dB, whatever its level", () => {
        for (const level of [-20, -63.5]) {
            const eq = P.eqCurve(fall(4.5, level), false);
            assert.equal(eq.length, P.POINTS);
            for (const v of eq) near(v, 0, 1e-9);
        }
    });

    await t.test("a brighter spectrum rises through 0 dB near the middle of 60 Hz .. 8 kHz", () => {
        const eq = P.eqCurve(fall(1.5, -30), false); // 3 dB/oct brighter than the reference
        const at = (f) => eq[P.pointIndex(f)];
        near(at(4000) - at(1000), 6, 0.2);
        assert.ok(at(60) < 0 && at(8000) > 0);
        // Centred: the mean over 60 Hz .. 8 kHz is zero.
        const inside = eq.filter((_, i) => P.FREQ[i] >= 60 && P.FREQ[i] <= 8000);
        near(inside.reduce((a, b) => a + b, 0) / inside.length, 0, 1e-9);
    });

    await t.test("silent or unusable input gives an empty curve; a single gap is bridged by the smoothing", () => {
        assert.ok(P.eqCurve(fall(4.5, -20), true).every(Number.isNaN));
        assert.ok(P.eqCurve(null, false).every(Number.isNaN));
        assert.ok(P.eqCurve(new Array(200).fill(-20), false).every(Number.isNaN));
        const gappy = fall(4.5, -20);
        gappy[100] = null;
        const eq = P.eqCurve(gappy, false);
        for (const v of eq) near(v, 0, 1e-9);
    });
});

test("waterfall colours and rows", async (t) => {
    await t.test("with Full Range, -72 dB and below are transparent, -6 dB and above white", () => {
        const full = P.rangeOf("full");
        for (const [v, rgba] of [
            [-72, [14, 14, 25, 0]], [-120, [14, 14, 25, 0]], [null, [14, 14, 25, 0]],
            [-6, [248, 243, 255, 255]], [6, [248, 243, 255, 255]],
        ]) {
            assert.deepEqual(P.waterfallColour(v, full.top, full.bottom), rgba, `colour of ${v}`);
        }
        // Halfway (-39 dB) is the violet stop, within the table's rounding.
        const mid = P.waterfallColour(-39, full.top, full.bottom);
        [111, 90, 240, 220].forEach((c, k) => near(mid[k], c, 1));
        // The 48 dB range: from -36 (transparent) to -30 (white).
        const detail = P.rangeOf("detail");
        assert.equal(P.waterfallColour(-36, detail.top, detail.bottom)[3], 0);
        assert.deepEqual(P.waterfallColour(-30, detail.top, detail.bottom), [248, 243, 255, 255]);
    });

    await t.test("the colour table passes through every stop", () => {
        for (const [pos, r, g, b, a] of P.WATERFALL_STOPS) {
            const k = Math.round(pos * 255) * 4;
            [r, g, b, a].forEach((c, n) => near(P.WATERFALL_COLOURS[k + n], c, 1, `stop ${pos}`));
        }
    });

    await t.test("a row interpolates the live spectrum across the device columns", () => {
        const spec = P.FREQ.map((_, i) => (i < 160 ? -100 : 0));
        const row = P.waterfallRow(spec, 5, 12, -96, 0);
        assert.equal(row.length, 20);
        assert.equal(row[3], 0); // first column: transparent
        assert.deepEqual(Array.from(row.slice(16)), [248, 243, 255, 255]); // last column: white
        // Column 2 sits at point 159.5: halfway between -100 and 0 is -50 dB.
        assert.deepEqual(Array.from(row.slice(8, 12)), P.waterfallColour(-50, 12, -96));
        // The tilt applies; a missing spectrum paints nothing; one column does not divide by zero.
        const tilted = P.waterfallRow(new Array(P.POINTS).fill(-60), 3, 12, -96, 4.5);
        assert.ok(tilted[3] < tilted[11]);
        assert.ok(P.waterfallRow(null, 4, 12, -96, 0).every((c) => c === 0));
        assert.deepEqual(Array.from(P.waterfallRow(new Array(P.POINTS).fill(0), 1, 12, -96, 0)), [248, 243, 255, 255]);
    });

    await t.test("buffer size, row height and the seconds shown", () => {
        assert.deepEqual(P.waterfallSize(960, 370, 2), { W: 1736, H: 628 });
        assert.deepEqual([0.5, 1, 1.25, 2].map(P.waterfallRowHeight), [1, 2, 3, 4]);
        near(P.waterfallSeconds(370), 314 / 60);
    });
});

test("goniometer dots", () => {
    const { cx, cy, R } = P.gonioGeometry(276, 116);
    assert.deepEqual({ cx, cy, R }, { cx: 138, cy: 112, R: 90 });
    assert.equal(P.gonioGeometry(100, 300).R, 32);

    // side, mid pairs: mono, lower half folded up, left and right leaning, a bad pair, odd tail
    const dots = P.gonioDots([0, 0.5, 0, -0.5, -0.2, 0.3, 0.2, 0.3, NaN, 0.1, "x", 0.2, 0.9], cx, cy, R);
    assert.equal(dots.length, 4);
    assert.deepEqual(dots[0], dots[1]);
    near(dots[0].x, cx);
    near(dots[0].y, cy - 0.5 * 0.98 * R);
    near(dots[2].x, cx - 0.2 * 1.35 * R);
    assert.ok(dots[2].t < 0.5 && dots[3].t > 0.5);
    near(dots[2].y, dots[3].y);
    for (const d of dots) assert.ok(d.y <= cy);
    // Folding flips the side too: a dot below, right of centre, lands above, left of it.
    const [folded] = P.gonioDots([0.2, -0.3], cx, cy, R);
    near(folded.x, cx - 0.2 * 1.35 * R);
    assert.deepEqual(P.gonioDots(null, cx, cy, R), []);
    assert.equal(P.gonioColour(0), "rgba(174, 138, 255, 0.55)");
    assert.equal(P.gonioColour(1), "rgba(91, 164, 255, 0.55)");
});

test("loudness histogram", async (t) => {
    await t.test("fewer than five values above -70 give twelve minimal, dimmed bars", () => {
        const result = P.histogram([-10, -11, -12, -13, -80, NaN, null, "-9"]);
        assert.equal(result.dim, true);
        assert.equal(result.bars.length, P.HIST_BINS);
        for (const bar of result.bars) assert.deepEqual([bar.height, bar.lit], [4, false]);
        assert.equal(P.histogram("not a list").dim, true);
    });

    await t.test("2 LU bins over the 24 LU below the loudest value, lit over the 10 % .. 95 % spread", () => {
        const values = [];
        for (let v = -20; v <= -1; v++) values.push(v);
        const result = P.histogram([...values, -75, NaN]);
        assert.equal(result.dim, false);
        assert.deepEqual([result.lo, result.hi, result.p10, result.p95], [-25, -1, -18, -2]);
        assert.deepEqual(result.bars.map((b) => b.count), [0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3]);
        assert.deepEqual(result.bars.map((b) => b.lit), [false, false, false, true, true, true, true, true, true, true, true, true]);
        near(result.bars[11].height, 100);
        near(result.bars[2].height, 4 + 96 / 3);
        near(result.bars[0].height, 4);
    });

    await t.test("a bin that ends at the 10 % value or starts at the 95 % value is not lit", () => {
        const values = [-20, -14, -13, ...new Array(15).fill(-12), -3, -1.5];
        const result = P.histogram(values);
        assert.deepEqual([result.lo, result.p10, result.p95], [-25, -13, -3]);
        assert.deepEqual(result.bars.map((b) => b.count), [0, 0, 1, 0, 0, 1, 16, 0, 0, 0, 0, 2]);
        assert.deepEqual(result.bars.map((b) => b.lit), [false, false, false, false, false, false, true, true, true, true, true, false]);
    });

    await t.test("the loudest value, on the top edge, and values far below it count in the end bins", () => {
        const result = P.histogram([-5, -5, -5, -5, -60]);
        assert.deepEqual(result.bars.map((b) => b.count), [1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4]);
    });
});

test("loudness history", async (t) => {
    await t.test("24 LU on a 6 LU grid around the target", () => {
        for (const [target, top, bottom] of [[-14, -6, -30], [-23, -12, -36], [-16, -6, -30], [-24, -18, -42], [-11, 0, -24]]) {
            assert.deepEqual(P.historyRange(target), { top, bottom }, `target ${target}`);
        }
    });

    await t.test("the time axis covers at least a minute with at most 5.5 steps", () => {
        for (const [histSpan, step] of [[0, 15], [30, 15], [82.5, 15], [83, 30], [600, 120], [3300, 600], [19800, 3600], [36000, 3600]]) {
            assert.equal(P.historyTickStep(P.historyAxisSpan(histSpan)), step, `span ${histSpan}`);
        }
        assert.deepEqual(P.historyTicks(60), [0, 15, 30, 45, 60]);
        assert.deepEqual(P.historyTicks(130), [0, 30, 60, 90, 120]);
    });

    await t.test("points spread from the left margin to the time measured", () => {
        const rect = P.historyRect(448, 170);
        assert.deepEqual([rect.left, rect.top, rect.right, rect.bottom], [40, 8, 440, 148]);
        const range = P.historyRange(-14);
        const points = P.historyPoints([-6, -18, -30], 30, range, rect);
        assert.deepEqual(points.map((p) => p.x), [40, 140, 240]);
        assert.deepEqual(points.map((p) => p.y), [8, 78, 148]);
        const long = P.historyPoints([-10, -10], 600, range, rect);
        assert.equal(long[1].x, 440);
        assert.ok(Number.isNaN(P.historyPoints([null, -10], 60, range, rect)[0].y));
        assert.equal(P.historyNearest(139, points), 1);
        assert.equal(P.historyNearest(1000, points), 2);
        assert.equal(P.historyNearest(0, points), 0);
    });

    await t.test("the pin reads integrated loudness, or the hovered short-term value", () => {
        const values = [-20, -18, -16, -14, -12.04];
        assert.deepEqual(P.pinText(-14.236, values, 187, null), { value: `${MINUS}14.2 LUFS`, label: "Integrated \u00b7 3:07" });
        assert.deepEqual(P.pinText(null, values, 187, null), { value: `${MINUS}12.0 LUFS`, label: "3:07" });
        assert.deepEqual(P.pinText(-14, values, 120, 2), { value: `${MINUS}16.0 LUFS`, label: "Short-term \u00b7 1:00" });
        assert.deepEqual(P.pinText(-14.236, values, 187, 4, "lu", -14), { value: "+2.0 LU", label: "Short-term \u00b7 3:07" });
        // Silence is not a loudness: no "-120.0 LUFS".
        const silence = [-120, -120, -120];
        assert.deepEqual(P.pinText(null, silence, 25, null), { value: DASH, label: "Nothing measured yet \u00b7 0:25" });
        assert.deepEqual(P.pinText(null, silence, 25, 1), { value: "Silence", label: "Short-term \u00b7 0:12" });
        assert.deepEqual(P.pinText(-14, [-14, -120], 25, 1), { value: "Silence", label: "Short-term \u00b7 0:25" });
        assert.deepEqual(P.pinPlacement(10, 45, 448), { x: 60, below: true });
        assert.deepEqual(P.pinPlacement(440, 46, 448), { x: 388, below: false });
    });
});

// A 2D context that accepts every call and counts them by name.
function countingCanvas(width, height) {
    const counts = {};
    const ctx = new Proxy({}, {
        get: (target, key) => {
            if (key in target) return target[key];
            return (...args) => {
                counts[key] = (counts[key] || 0) + 1;
                if (key === "measureText") return { width: 6 * String(args[0]).length };
                return { addColorStop() {} };
            };
        },
        set: (target, key, value) => { target[key] = value; return true; }
    });
    const canvas = { width: 0, height: 0, getContext: () => ctx };
    const view = P.sizeCanvas(canvas, width, height, 2);
    return { view, canvas, counts };
}

// Areas painted: filled paths and rectangles.
const painted = (counts) => (counts.fill || 0) + (counts.fillRect || 0);

test("drawings paint nothing for unusable frames and never throw", async (t) => {
    const good = {
        spec: new Array(P.POINTS).fill(-30), avg: new Array(P.POINTS).fill(-32), bands: new Array(P.BANDS).fill(-20),
        holdSpec: new Array(P.POINTS).fill(-25), holdBands: new Array(P.BANDS).fill(-15), avgBands: new Array(P.BANDS).fill(-22),
    };
    const bad = [
        { spec: new Array(319).fill(-30), avg: null, bands: ["a"], holdSpec: null, holdBands: "x", avgBands: [] },
        { spec: new Array(P.POINTS).fill("-30"), avg: {}, bands: new Array(P.BANDS).fill(null), holdSpec: [], holdBands: null, avgBands: null },
        {},
    ];
    const model = (frame, view, hover = null) => Object.assign({ view, range: "full", slope: 3, average: true, hold: true,
                                                                silent: false, hasFrame: true, hover, waterfall: null }, frame);

    await t.test("analyser: a sized canvas reports its CSS size and device ratio", () => {
        const { view, canvas } = countingCanvas(960, 370);
        assert.deepEqual([canvas.width, canvas.height, view.w, view.h, view.r], [1920, 740, 960, 370, 2]);
    });

    for (const viewName of ["spectrum", "eq", "rms"]) {
        await t.test(`${viewName}: curves or bars only from usable arrays`, () => {
            const drawn = countingCanvas(960, 370);
            P.drawAnalyser(drawn.view, model(good, viewName));
            assert.ok(painted(drawn.counts) > 0, "a usable frame is painted");
            const hovered = countingCanvas(960, 370);
            P.drawAnalyser(hovered.view, model(bad[1], viewName, { x: 300, y: 100 }));
            assert.equal(hovered.counts.fill, 1, "only the read-out box");
            for (const frame of bad) {
                const empty = countingCanvas(960, 370);
                P.drawAnalyser(empty.view, model(frame, viewName));
                assert.equal(painted(empty.counts), 0, `nothing painted for ${JSON.stringify(frame).slice(0, 60)}`);
                assert.ok(empty.counts.fillText > 0, "the grid is labelled");
            }
        });
    }

    await t.test("waterfall, goniometer and history accept anything", () => {
        const wf = countingCanvas(960, 370);
        assert.doesNotThrow(() => P.drawAnalyser(wf.view, model({}, "waterfall")));
        const gonio = countingCanvas(276, 116);
        const buffer = countingCanvas(276, 116).canvas;
        for (const points of [[0.1, 0.2, 0.3], null, "x", [NaN, NaN]]) {
            assert.doesNotThrow(() => P.drawGonio(gonio.view, buffer, points, false));
        }
        for (const values of [null, "x", [], [-14], [NaN, "a", null], [-14, -13, -12]]) {
            const history = countingCanvas(448, 170);
            const pin = P.drawHistory(history.view, { target: NaN, values, span: "x", I: undefined, hoverX: 200 });
            assert.equal(pin === null, !(Array.isArray(values) && values.length >= 2), `pin for ${JSON.stringify(values)}`);
        }
    });
});
