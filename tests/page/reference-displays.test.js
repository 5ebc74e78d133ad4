"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");

const D = require(path.join(__dirname, "../../reference/ui/displays.js"));

const MINUS = "\u2212";
const EM_DASH = "\u2014";
const W = 920;

const near = (actual, expected, eps = 1e-9, what = "") =>
    assert.ok(Math.abs(actual - expected) <= eps, `${what} ${actual} is not within ${eps} of ${expected}`);

// A small deterministic random source (LCG) for the star field.
function seeded(seed) {
    let s = seed >>> 0;
    return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 4294967296);
}

test("fit: density, type and column factors, stage scale and the body's minimum size", () => {
    for (const [w, h, k, kt, kw, scale] of [
        [1160, 776, 0.8, 0.92, 0.9, 736 / 768],
        [1448, 968, 928 / 960, 0.92 + ((928 / 960 - 0.8) / 0.2) * 0.08, (1 + 928 / 960) / 2, 1],
        [1480, 1000, 1, 1, 1, 1],
        [2896, 1936, 1, 1, 1, 1.25],
        [700, 500, 0.8, 0.92, 0.9, 0.625],
        [0, 0, 0.8, 0.92, 0.9, 0.625],
    ]) {
        const f = D.fit(w, h);
        const what = `${w} x ${h}`;
        near(f.k, k, 1e-12, `${what} k`);
        near(f.kt, kt, 1e-12, `${what} kt`);
        near(f.kw, kw, 1e-12, `${what} kw`);
        near(f.scale, scale, 1e-12, `${what} scale`);
        assert.equal(f.minWidth, Math.round((1440 * k + 8) * scale + 32), `${what} min width`);
        assert.equal(f.minHeight, Math.round((960 * k + 8) * scale + 32), `${what} min height`);
    }
    // The default window: density just under 1, the stage exactly filling it at scale 1.
    assert.deepEqual(D.fit(1160, 776).vars, { "--k": "0.8000", "--kt": "0.9200", "--kw": "0.9000" });
    assert.equal(D.fit(1160, 776).scale.toFixed(3), "0.958");
    assert.deepEqual([D.fit(1448, 968).minWidth, D.fit(1448, 968).minHeight], [1432, 968]);
    assert.deepEqual([D.LAYOUT.MIN_WIDTH, D.LAYOUT.MIN_HEIGHT], [1152, 768]);
    assert.ok(Object.isFrozen(D.LAYOUT));
});

test("number formats", async (t) => {
    await t.test("fmtDur rounds to the nearest second; anything not finite is --:--", () => {
        for (const [s, text] of [
            [8.0, "0:08"], [7.6, "0:08"], [7.4, "0:07"], [59.6, "1:00"], [0, "0:00"], [61, "1:01"], [243.6, "4:04"],
            [3599.5, "60:00"], [NaN, "--:--"], [Infinity, "--:--"], [null, "--:--"], [undefined, "--:--"], ["8", "--:--"],
        ]) {
            assert.equal(D.fmtDur(s), text, `fmtDur(${s})`);
        }
    });

    await t.test("fmtNum: typographic minus, none on a value that rounds to zero, -- when missing", () => {
        for (const [v, d, text] of [
            [-14.24, 1, `${MINUS}14.2`], [3.96, 1, "4.0"], [-0.04, 1, "0.0"], [-0.06, 1, `${MINUS}0.1`], [-6, 0, `${MINUS}6`],
            [0, 0, "0"], [NaN, 1, "--"], [null, 1, "--"], [-Infinity, 1, "--"], ["-3", 1, "--"],
        ]) {
            assert.equal(D.fmtNum(v, d), text, `fmtNum(${v}, ${d})`);
        }
    });

    await t.test("reference texts: titles, formats, counts, the row line and the load toast", () => {
        assert.deepEqual(["Mix v2.final.wav", "noext", ".hidden", "a.", ""].map(D.fileTitle), ["Mix v2.final", "noext", ".hidden", "a", ""]);
        assert.deepEqual(["a.flac", "b.Wav", "noext", ".hidden"].map(D.fileExtension), ["FLAC", "WAV", "", ""]);
        assert.deepEqual([0, 1, 3].map(D.menuCount), ["", "1 loaded", "3 loaded"]);
        assert.deepEqual([0, 1, 3].map(D.libraryText), ["No references loaded", "1 reference loaded", "3 references loaded"]);
        const item = { dur: 187.2, fileName: "Blue Hour.flac", entry: { analysis: { truePeakDb: -1.04, lufs: NaN } } };
        assert.equal(D.refRowLine(item), `3:07 \u00b7 FLAC \u00b7 TP ${MINUS}1.0`);
        assert.equal(D.refLabel(item), "Reference Track 3:07");
        assert.equal(D.refLabel(null), "No reference loaded");
        assert.deepEqual(["not found", "could not be read", "", undefined].map(D.unavailableLabel),
                         ["Reference not found", "Reference could not be read", "Reference unavailable", "Reference unavailable"]);
        assert.equal(D.locateTitle("mix v3.wav"), "mix v3.wav \u2014 locate\u2026");
        assert.equal(D.endsEarlyToast("cut.flac", 10), "cut.flac: loaded 10.0 s; the file ends early");
        assert.equal(D.endsEarlyToast("cut.flac", NaN), "cut.flac: loaded 0.0 s; the file ends early");
        assert.equal(D.loadedToast("Blue Hour", -10.44), `Reference loaded: Blue Hour \u00b7 ${MINUS}10.4 LUFS`);
        assert.equal(D.loadedToast("click", NaN), "Reference loaded: click \u00b7 -- LUFS");
    });
});

test("artGrad: a 32-bit hash of the name's UTF-16 units picks both hues", () => {
    // Reference hash in exact integer arithmetic.
    const hashOf = (text) => {
        let h = 0n;
        for (let i = 0; i < text.length; i++) h = (h * 31n + BigInt(text.charCodeAt(i))) % 4294967296n;
        return Number(h);
    };
    for (const [seed, a, b] of [["a", 97, 137], ["ab", 225, 265], ["", 0, 40]]) {
        const hues = D.artHues(seed);
        assert.deepEqual([hues.a, hues.b], [a, b], seed);
    }
    for (const seed of ["Midnight City (Reference Master).wav", "\u00e9t\u00e9 \ud83c\udfb5 \u2013 long name that wraps the hash.flac"]) {
        const h = hashOf(seed);
        assert.deepEqual(D.artHues(seed), { hash: h, a: h % 360, b: ((h % 360) + 40) % 360 }, seed);
    }
    const css = D.artGrad("ab");
    assert.match(css, /^radial-gradient\(circle at 30% 30%, hsla\(225, 35%, 70%, 0\.9\), transparent 55%\), /);
    assert.match(css, /linear-gradient\(160deg, hsl\(265, 25%, 28%\), hsl\(225, 30%, 12%\)\)$/);
});

test("spectrum curves", async (t) => {
    const BIN_HZ = 46.875;

    await t.test("realToDisplay: 64 power means from 30 Hz to 18 kHz", () => {
        const flat = D.realToDisplay(new Array(512).fill(-50), BIN_HZ);
        assert.equal(flat.length, 64);
        for (const v of flat) near(v, -50, 1e-9);

        // -40 dB up to 1 kHz, -60 dB above: low points read -40, high points -60.
        const step = Array.from({ length: 512 }, (_, i) => (i * BIN_HZ <= 1000 ? -40 : -60));
        const display = D.realToDisplay(step, BIN_HZ);
        const centre = (i) => 30 * Math.pow(600, i / 63);
        for (let i = 0; i < 64; i++) {
            if (centre(i) < 600) near(display[i], -40, 1e-9, `point ${i}`);
            if (centre(i) > 1700) near(display[i], -60, 1e-9, `point ${i}`);
        }
        // A power mean over the point's bins: at 1 kHz spacing the top point (18 kHz) spans
        // bins 17 .. 19.
        const coarse = new Array(20).fill(-120);
        coarse.splice(17, 3, -40, -60, -60);
        near(D.realToDisplay(coarse, 1000)[63], 10 * Math.log10((1e-4 + 2e-6) / 3), 1e-9);
    });

    await t.test("realToDisplay without a usable spectrum is null", () => {
        for (const [fft, binHz] of [[null, BIN_HZ], [[], BIN_HZ], [new Array(512).fill(-50), 0], [new Array(512).fill(-50), NaN]]) {
            assert.equal(D.realToDisplay(fft, binHz), null);
        }
        // Two bins and a huge spacing still give 64 finite points (at least one bin each).
        assert.ok(Array.from(D.realToDisplay([-50, -30], 20000)).every((v) => Math.abs(v + 30) < 1e-9));
    });

    await t.test("what is drawn is what is heard: gain and dim move the curve, -95 .. -10 dB bound it", () => {
        const raw = new Float64Array(64).fill(-30);
        raw[0] = -5;
        raw[63] = -120;
        // Level match: A 4 dB louder than B gets -4 dB and is drawn 4 dB lower.
        const gains = { A: -4, B: 0, matchA: -4, matchB: 0, target: -14 };
        for (const [source, mode, offset] of [["A", "stereo", -4], ["B", "stereo", 0], ["A", "dim", -16], ["B", "dim", -12],
                                              ["B", "mono", 0]]) {
            assert.equal(D.sourceOffset(gains, source, mode), offset, `${source} ${mode}`);
            const pts = D.curvePoints(raw, offset, W);
            near(pts[2 * 10 + 1], D.curveY(-30 + offset, W), 1e-3, `${source} ${mode}`);
        }
        const pts = D.curvePoints(raw, 0, W);
        near(pts[0], 20, 1e-3);
        near(pts[126], W - 20, 1e-3);
        near(pts[1], 0.24 * W, 1e-3); // -5 dB is clamped to the top, -10 dB
        near(pts[127], 0.92 * W, 1e-3); // -120 dB is clamped to the floor, -95 dB
        near(D.curveY(-30, W) - D.curveY(-26, W), (4 / 85) * 0.68 * W, 1e-9);
        assert.equal(D.sourceOffset(null, "A", "stereo"), 0);
    });
});

test("reference overview and playhead", () => {
    const waveform = Array.from({ length: 2048 }, (_, i) => (i % 2 === 0 ? -0.5 : 1));
    // A reference half as long as the timeline fills half the globe's width.
    const half = D.overviewColumns(waveform, 60, 120, W, W / 2);
    assert.equal(half.columns, 1024);
    near(half.x[1023], (1023 / 1024) * (W / 2), 1e-3);
    near(half.y0[0], W / 2 - 0.5 * 0.55 * (W / 2), 1e-3);
    near(half.y1[0], W / 2 + 0.55 * (W / 2) + 0.6, 1e-3);
    assert.equal(half.width, 1);
    near(D.overviewColumns(waveform, 120, 120, W, W / 2).x[1023], (1023 / 1024) * W, 1e-3);
    // The playhead moves over the full width against the timeline.
    assert.equal(D.playheadX(90, 120, W), 690);
    assert.equal(D.playheadX(200, 120, W), W);
    assert.equal(D.playheadX(10, 0, W), null);
    for (const [wf, d] of [[null, 120], [[0.5], 120], [waveform, 0]]) assert.equal(D.overviewColumns(wf, 60, d, W, W / 2), null);
});

test("meters", async (t) => {
    await t.test("ballistics: instant rise, 0.9 dB fall, a 90-frame hold, then 0.25 dB a frame", () => {
        let ch = D.meterChannel();
        assert.deepEqual(ch, { level: -60, hold: -60, holdTime: 0 });
        ch = D.meterStep(ch, -6);
        assert.deepEqual(ch, { level: -6, hold: -6, holdTime: 90 });
        ch = D.meterStep(ch, -30);
        near(ch.level, -6.9, 1e-12);
        for (let i = 1; i < 90; i++) ch = D.meterStep(ch, -30);
        assert.equal(ch.hold, -6, "held for 90 frames after the peak");
        ch = D.meterStep(ch, -30);
        near(ch.hold, -6.25, 1e-12, "then falls");
        for (let i = 0; i < 400; i++) ch = D.meterStep(ch, -30);
        assert.deepEqual([ch.level, ch.hold], [-30, -30], "never below the level");
        // A level that only reaches the hold does not start a new hold time.
        ch = D.meterStep(ch, -50);
        near(ch.hold, -30.25, 1e-12);
        assert.equal(D.meterStep({ level: -30, hold: -30, holdTime: 0 }, NaN).level, -30.9, "a missing goal falls like silence");
    });

    await t.test("bar heights span -36 .. 0 dB over 344 pixels", () => {
        for (const [db, h] of [[0, 344], [3, 344], [-18, 172], [-36, 0], [-60, 0], [NaN, 0]]) near(D.meterHeight(db), h, 1e-9, String(db));
        assert.deepEqual(D.METER_SCALE.map(D.meterScaleLabel), ["0", ...[6, 12, 18, 24, 30, 36].map((n) => MINUS + n)]);
    });

    await t.test("goals follow the heard source with its gain and dim; mono uses the mean of both peaks", () => {
        const frames = { A: { peakL: 1, peakR: 0.5 }, B: { peakL: 0.25, peakR: 0.25 } };
        const gains = { A: -4, B: 2 };
        const db = (v) => 20 * Math.log10(v);
        const stereo = D.meterTargets(frames, gains, "A", "stereo");
        near(stereo.L.goal, -4, 1e-9);
        near(stereo.R.goal, db(0.5) - 4, 1e-9);
        near(stereo.L.ghost, db(0.25) + 2, 1e-9);
        const mono = D.meterTargets(frames, gains, "A", "mono");
        near(mono.L.goal, db(0.75) - 4, 1e-9);
        near(mono.R.goal, db(0.75) - 4, 1e-9);
        const dim = D.meterTargets(frames, gains, "B", "dim");
        near(dim.L.goal, db(0.25) + 2 - 12, 1e-9);
        near(dim.L.ghost, -4 - 12, 1e-9);
        // No reference: no B frame, so A's ghost rests at the floor.
        const alone = D.meterTargets({ A: frames.A, B: null }, gains, "A", "stereo");
        assert.deepEqual([alone.L.ghost, alone.R.ghost], [-60, -60]);
        assert.equal(D.meterTargets(null, null, "A", "stereo").L.goal, -60);
    });

    await t.test("readouts and legend", () => {
        for (const [hold, text] of [
            [0.3, "+0.3"], [0, "0.0"], [-0.049, "0.0"], [-0.05, `${MINUS}0.1`], [-3.26, `${MINUS}3.3`], [-58.9, `${MINUS}58.9`],
            [-59, `${MINUS}\u221e`], [-60, `${MINUS}\u221e`], [NaN, `${MINUS}\u221e`],
        ]) {
            assert.equal(D.meterReadout(hold), text, `readout ${hold}`);
        }
        const gains = { A: 0, B: -2 };
        assert.equal(D.meterLegend("A", { truePeakDb: NaN }, gains), "B GHOST");
        assert.equal(D.meterLegend("B", { truePeakDb: -1.2 }, gains), `TP ${MINUS}3.2 dBTP`);
        assert.equal(D.meterLegend("B", { truePeakDb: null }, gains), "A GHOST");
        assert.equal(D.meterLegend("B", null, gains), "A GHOST");
    });
});

test("compare panel", async (t) => {
    const bands = (low, mid, high) => ({ low, mid, high });

    await t.test("seed from a file analysis with three finite bands, width 50 when missing", () => {
        assert.deepEqual(D.compareSeed({ bands: bands(10, 2, -5), width: 40 }), { low: 10, mid: 2, high: -5, width: 40 });
        assert.deepEqual(D.compareSeed({ bands: bands(10, 2, -5), width: NaN }), { low: 10, mid: 2, high: -5, width: 50 });
        for (const analysis of [null, { bands: null }, { bands: bands(10, NaN, -5) }, { bands: bands(10, 2, null) }]) {
            assert.equal(D.compareSeed(analysis), null);
        }
    });

    await t.test("feeding: unusable frames change nothing, the first usable one sets, later ones move 2 %", () => {
        const usable = { bands: bands(10, 0, -10), width: 60, silent: false };
        for (const f of [null, { ...usable, silent: true }, { ...usable, bands: null }, { ...usable, bands: bands(1, NaN, 1) },
                         { ...usable, width: NaN }]) {
            assert.equal(D.compareFeed(null, f), null);
        }
        const first = D.compareFeed(null, usable);
        assert.deepEqual(first, { low: 10, mid: 0, high: -10, width: 60 });
        const next = D.compareFeed(first, { bands: bands(20, 10, 0), width: 10, silent: false });
        assert.deepEqual(next, { low: 10.2, mid: 0.2, high: -9.8, width: 59 });
    });

    await t.test("rows: A - B with clamped labels and points; an em dash when a side is missing", () => {
        const rows = D.compareRows({ low: 12, mid: 3, high: -9, width: 70 }, { low: -4, mid: 3.04, high: -5, width: 30 });
        assert.deepEqual(rows.map((r) => [r.key, r.label]),
                         [["low", "Low end"], ["mid", "Midrange"], ["high", "High end"], ["stereo", "Stereo"]]);
        assert.deepEqual(rows.map((r) => r.text), [">+12.0 dB", `${MINUS}0.0 dB`, `${MINUS}4.0 dB`, "+40 %"]);
        // Bands: the pair centred on its mean, 8 dB to the end; widths around 50 % on +-40 %.
        assert.deepEqual(rows.map((r) => [r.a, r.b]), [[96, 4], [49.875, 50.125], [37.5, 62.5], [75, 25]]);

        for (const [diff, stereo, text] of [[-13, false, `>${MINUS}12.0 dB`], [12, false, "+12.0 dB"], [0, false, "+0.0 dB"],
                                            [-150, true, `${MINUS}100 %`], [12.4, true, "+12 %"], [-0.4, true, `${MINUS}0 %`]]) {
            assert.equal(D.compareLabel(diff, stereo), text, `${diff} ${stereo}`);
        }
        const missing = D.compareRows(null, { low: 1, mid: 1, high: 1, width: 50 });
        for (const r of missing) assert.deepEqual([r.text, r.a, r.b], [EM_DASH, 50, 50], r.key);
    });
});

test("level match texts", () => {
    for (const [on, matchA, matchB, matched, waiting, status] of [
        [false, -4, 0, true, false, "OFF"],
        [false, 0, -9, true, true, "OFF"],
        [true, -4, 0, true, false, `ON \u00b7 YOUR MIX ${MINUS}4.0 dB`],
        [true, -0.051, 0, true, false, `ON \u00b7 YOUR MIX ${MINUS}0.1 dB`],
        [true, -0.05, -0.051, true, false, `ON \u00b7 REFERENCE ${MINUS}0.1 dB`],
        [true, 0, -2.34, true, false, `ON \u00b7 REFERENCE ${MINUS}2.3 dB`],
        [true, -0.05, -0.05, true, false, "ON \u00b7 ALREADY MATCHED"],
        [true, 0, -9, true, true, "ON \u00b7 WAITING FOR YOUR MIX"],
        [true, 0, 0, true, true, "ON \u00b7 WAITING FOR YOUR MIX"],
        [true, 0, 0, false, false, "ON \u00b7 NOT MATCHED"],
        [true, NaN, null, false, false, "ON \u00b7 NOT MATCHED"],
    ]) {
        assert.equal(D.lmStatus(on, matchA, matchB, matched, waiting), status, `${on} ${matchA} ${matchB} ${matched} ${waiting}`);
    }
    assert.equal(D.levelMatchTexts(true, -8.9, NaN, { matchA: 0, matchB: -14.1, target: -23, waiting: true }).status,
                 "ON \u00b7 WAITING FOR YOUR MIX");
    assert.equal(D.levelMatchTexts(true, -8.9, -9, { matchA: 0, matchB: 0, target: null }).status, "ON \u00b7 NOT MATCHED");
    const texts = D.levelMatchTexts(true, -8.9, -11.24, { matchA: 0, matchB: -2.34, target: -11.24 });
    assert.deepEqual(texts, { ref: `${MINUS}8.9 LUFS`, mix: `${MINUS}11.2 LUFS`, matched: `${MINUS}11.2 LUFS`,
                              status: `ON \u00b7 REFERENCE ${MINUS}2.3 dB` });
    assert.deepEqual(D.levelMatchTexts(false, NaN, -11.24, null), { ref: "-- LUFS", mix: `${MINUS}11.2 LUFS`, matched: "-- LUFS",
                                                                   status: "OFF" });
});

test("the timeline offset's text and what may be typed", () => {
    for (const [ms, text] of [[0, "0"], [250, "250"], [-12.34, `${MINUS}12.3`], [NaN, "0"], [1.05, "1.1"]]) {
        assert.equal(D.offsetText(ms), text, String(ms));
    }
    for (const [typed, ms] of [["250", 250], [" -12.5 ", -12.5], [`${MINUS}3`, -3], ["1,5", 1.5], [".5", 0.5], ["+7", 7],
                               ["9e9", null], ["", null], ["abc", null], ["1-2", null], ["99999999", 3600000],
                               ["-99999999", -3600000], [null, null]]) {
        assert.equal(D.parseOffset(typed), ms, JSON.stringify(typed));
    }
});

test("level match is forced off only once a state shows no reference selected", () => {
    for (const [hasEntry, statesApplied, stateHasRef, on, force, what] of [
        [false, 1, false, true, true, "no reference anywhere"],
        [false, 0, false, true, false, "before the first state: the plug-in's setting is not known yet"],
        [false, 3, true, true, false, "a saved project's reference still decoding"],
        [true, 3, false, true, false, "the page has a reference"],
        [false, 3, false, false, false, "already off: nothing to send"],
    ]) {
        assert.equal(D.mustForceMatchOff(hasEntry, statesApplied, stateHasRef, on), force, what);
    }
});

test("knobs: drag, wheel, keys, clamp, rotation and text", () => {
    const { gain, smooth } = D.KNOBS;
    // 160 px up is the whole range; Shift makes it a fifth; the result is clamped.
    near(D.knobDrag(gain, 0, 500, 420, false), 12, 1e-12);
    near(D.knobDrag(gain, 0, 500, 420, true), 2.4, 1e-12);
    near(D.knobDrag(smooth, 50, 300, 332, false), 30, 1e-12);
    assert.equal(D.knobDrag(gain, 6, 500, 0, false), 12);
    assert.equal(D.knobDrag(gain, -6, 0, 900, false), -12);
    // Wheel: down (positive delta) lowers by a 60th of the range, up raises.
    near(D.knobWheel(gain, 0, 120), -0.4, 1e-12);
    near(D.knobWheel(smooth, 50, -3), 50 + 100 / 60, 1e-12);
    assert.equal(D.knobWheel(smooth, 100, -1), 100);
    // Keys: a 48th of the range; other keys are not the knob's.
    for (const [key, v] of [["ArrowUp", 0.5], ["ArrowRight", 0.5], ["ArrowDown", -0.5], ["ArrowLeft", -0.5], ["Enter", null]]) {
        assert.equal(D.knobKey(gain, 0, key), v, key);
    }
    assert.equal(D.knobKey(gain, 12, "ArrowUp"), 12);
    assert.equal(D.knobClamp(smooth, NaN), 50);
    // Rotation and the arc: bipolar from the centre, unipolar from the start.
    assert.deepEqual([-12, 0, 12].map((v) => D.knobAngle(gain, v)), [-135, 0, 135]);
    assert.deepEqual(D.knobArc(gain, -6), { from: -67.5, to: 0 });
    assert.deepEqual(D.knobArc(gain, 6), { from: 0, to: 67.5 });
    assert.deepEqual(D.knobArc(smooth, 50), { from: -135, to: 0 });
    assert.equal(D.arcPath(48, 40, 0, 0), "");
    assert.match(D.arcPath(48, 40, -135, 135), /^M19\.72 76\.28A40 40 0 1 1 76\.28 76\.28$/);
    for (const [name, v, text] of [["gain", -3.46, `${MINUS}3.5 dB`], ["gain", 0, "0.0 dB"], ["gain", -0.01, "0.0 dB"],
                                   ["gain", 20, "12.0 dB"], ["smooth", 49.6, "50%"], ["smooth", 0, "0%"]]) {
        assert.equal(D.knobText(name, v), text, `${name} ${v}`);
    }
});

test("seek bar geometry and pointer times", () => {
    for (const [p, d, f, fill] of [[30, 120, 0.25, "25.00%"], [0, 0, 0, "0.00%"], [50, 0, 0, "0.00%"], [130, 120, 1, "100.00%"],
                                   [1.234, 100, 0.01234, "1.25%"], [1.22, 100, 0.0122, "1.20%"]]) {
        const g = D.seekGeometry(p, d);
        near(g.fraction, f, 1e-12, `${p}/${d}`);
        assert.equal(g.fill, fill, `${p}/${d}`);
    }
    assert.equal(D.seekGeometry(30, 120).handle, "calc(5.5px + (100% - 11px) * 0.2500)");
    assert.deepEqual([D.seekTime(50, 200, 120), D.seekTime(-10, 200, 120), D.seekTime(300, 200, 120), D.seekTime(50, 200, 0)],
                     [30, 0, 120, 0]);
});

test("star field and its projection", () => {
    const a = D.buildStars(seeded(7));
    const b = D.buildStars(seeded(7));
    const lattice = Array.from({ length: 29 }, (_, j) => Math.max(6, Math.round(60 * Math.sin(((90 - (-84 + 6 * j)) * Math.PI) / 180))))
        .reduce((sum, n) => sum + n, 0);
    assert.equal(a.count, lattice + 500);
    assert.deepEqual(Array.from(a.theta), Array.from(b.theta), "the injected random source decides the random stars");
    assert.notDeepEqual(Array.from(D.buildStars(seeded(8)).phi.slice(lattice)), Array.from(a.phi.slice(lattice)));
    for (let i = lattice; i < a.count; i++) {
        assert.ok(a.size[i] >= 0.5 && a.size[i] <= 1.7 && a.alpha[i] >= 0.2 && a.alpha[i] <= 0.7, `star ${i}`);
    }

    // Stars on the equator: facing the viewer, on the right limb, just behind it (still
    // shown, faintly) and behind the globe.
    const R = 460;
    const stars = { count: 4, theta: [Math.PI / 2, 0, -Math.asin(0.1), -Math.PI / 2], sinPhi: [1, 1, 1, 1], cosPhi: [0, 0, 0, 0],
                    size: [1, 1, 1, 1], alpha: [0.8, 0.8, 0.8, 0.8] };
    const p = D.projectStars(stars, 0, R);
    assert.equal(p.visible, 3, "the star behind is skipped");
    near(p.alpha[2], 0.8 * (0.05 / 1.15) ** 2, 1e-6);
    near(p.x[0], R, 1e-4);
    near(p.y[0], R, 1e-4);
    near(p.alpha[0], 0.8, 1e-6);
    near(p.radius[0], 1.3, 1e-6);
    near(p.x[1], R + 0.97 * R, 1e-3);
    near(p.alpha[1], 0.8 * (0.15 / 1.15) ** 2, 1e-6);
    assert.deepEqual([p.side[0], p.side[1]], [1, 1]);
    // Rotating by a quarter turn brings the limb star to the front and the front one to the left limb.
    const q = D.projectStars(stars, Math.PI / 2, R);
    assert.equal(q.index[0], 0);
    near(q.x[0], R - 0.97 * R, 1e-3);
    assert.equal(q.side[0], 0);
});

test("globe light, shading and emphasis", () => {
    assert.equal(D.reactiveLight({ amount: 0.009, low: 1, energy: 1, transient: 1, balance: 0, width: 1 }, "A", 460), null);
    const v = { amount: 1, low: 0.5, energy: 1, transient: 0.5, balance: 1, width: 0 };
    const light = D.reactiveLight(v, "A", 460);
    assert.equal(light.colour, "170, 150, 255");
    assert.equal(D.reactiveLight(v, "B", 460).colour, "255, 172, 130");
    assert.deepEqual([light.centre.r0, light.centre.r1], [40, 205]);
    near(light.centre.alpha, 0.12, 1e-12);
    // Balance hard right: the right bloom is brighter, the left dimmer.
    assert.deepEqual(light.blooms.map((b) => b.x), [340, 580]);
    near(light.blooms[0].alpha, 0.1 * 0.3, 1e-12);
    near(light.blooms[1].alpha, 0.1 * 1.7, 1e-12);
    near(light.arcs[1].end - light.arcs[1].start, 0.3, 1e-12);
    near(light.arcs[0].start + light.arcs[0].end, 2 * Math.PI, 1e-12, "the left arc centres on the left");

    assert.deepEqual(D.shadeAlphas(1), { left: 0, right: 0.38 });
    assert.deepEqual(D.shadeAlphas(0), { left: 0.38, right: 0 });
    near(D.emphasisStep(0, "A"), 0.12, 1e-12);
    near(D.emphasisStep(1, "B"), 0.88, 1e-12);
});

test("side ribbons", () => {
    const ys = D.ribbonLine(4, 0, 1, 0);
    assert.equal(ys.length, 66);
    near(ys[0], 260, 1e-9, "fixed at the left end");
    near(ys[65], 260, 1e-3, "fixed at the right end");
    // Louder sources swing wider: 0.25 of the swing at silence, all of it at full level.
    const quiet = D.ribbonLine(4, 0.5, 0, 0), loud = D.ribbonLine(4, 0.5, 1, 0);
    near((loud[20] - 260) / (quiet[20] - 260), 4, 1e-6);
    near(D.ribbonLine(0, 0, 0, 0)[0], 212, 1e-9, "lines 12 px apart");
    assert.deepEqual(D.ribbonStyle(4, 1), { alpha: 0.55, width: 1.8 });
    const outer = D.ribbonStyle(0, 0);
    near(outer.alpha, 0.036, 1e-12);
    assert.equal(outer.width, 1);
    assert.deepEqual([D.ribbonLevel(null), D.ribbonLevel({ peakL: 0.5, peakR: 0.25 }), D.ribbonLevel({ peakL: 1, peakR: 0 })],
                     [0, 0.7, 1]);
});

test("ribbon lines stay inside the band their canvas covers", () => {
    const { TOP, BAND, LINES } = D.RIBBON;
    let lowest = Infinity, highest = -Infinity;
    for (let k = 0; k < LINES; k++) {
        for (let t = 0; t < 8; t += 0.037) {
            for (const phase of [0, 1.5]) {
                const width = D.ribbonStyle(k, 1).width;
                for (const y of D.ribbonLine(k, t, 1, phase)) {
                    lowest = Math.min(lowest, y - width / 2);
                    highest = Math.max(highest, y + width / 2);
                }
            }
        }
    }
    assert.ok(lowest >= TOP && highest <= TOP + BAND, `lines reach ${lowest}..${highest}`);
    assert.ok(lowest - TOP < 12 && TOP + BAND - highest < 12, "the band is not much larger than the lines");
});

test("the globe paints what it is given, the source not heard first", () => {
    // A context that records what is set and called.
    function recorder() {
        const log = [];
        const ctx = new Proxy({ canvas: { width: 460, height: 460 } }, {
            get(target, prop) {
                if (prop in target) return target[prop];
                return (...args) => {
                    log.push([prop, ...args]);
                    return { addColorStop() {} };
                };
            },
            set(target, prop, value) {
                log.push(["=" + String(prop), value]);
                return true;
            },
        });
        return { ctx, log };
    }
    const A_RGB = "196, 176, 255", B_RGB = "255, 190, 150";
    // The colour of each stroke, in order.
    const strokeColours = (log) => {
        let colour = null;
        const out = [];
        for (const [what, value] of log) {
            if (what === "=strokeStyle") colour = value;
            if (what === "stroke") out.push(colour.includes(A_RGB) ? "A" : colour.includes(B_RGB) ? "B" : "other");
        }
        return out;
    };
    const curve = new Float64Array(64).fill(-40);
    const model = (fields) => Object.assign({
        W, scale: 0.5, t: 0, emphasis: 1, heard: "A", view: "spectrum", mode: "stereo", gains: { A: 0, B: 0 },
        stars: D.buildStars(seeded(1)), projection: null, light: { amount: 0 }, spectra: { A: curve, B: curve }, overview: null,
    }, fields);

    for (const [what, fields, strokes] of [
        ["A heard", {}, ["B", "B", "B", "A", "A", "A"]],
        ["B heard", { heard: "B", emphasis: 0 }, ["A", "A", "A", "B", "B", "B"]],
        ["no reference", { spectra: { A: curve, B: null } }, ["A", "A", "A"]],
        ["waveform view", { view: "waveform", overview: { waveform: new Float32Array(8).fill(0.5), sourceDuration: 10, duration: 10,
                                                          position: 5 } }, ["B"]],
    ]) {
        const { ctx, log } = recorder();
        D.drawGlobe(ctx, model(fields));
        assert.deepEqual(strokeColours(log), strokes, what);
        assert.deepEqual(log[0], ["setTransform", 1, 0, 0, 1, 0, 0], `${what}: starts from the backing store`);
        assert.deepEqual(log.find((entry) => entry[0] === "clearRect"), ["clearRect", 0, 0, 460, 460], what);
    }

    // The playhead and its veil over the played half; the light only when there is some.
    const { ctx, log } = recorder();
    D.drawGlobe(ctx, model({ view: "both", light: { amount: 1, low: 1, energy: 1, transient: 1, balance: 0, width: 1 },
                             overview: { waveform: new Float32Array(8).fill(0.5), sourceDuration: 10, duration: 10, position: 5 } }));
    assert.ok(log.some((e) => e[0] === "fillRect" && e[1] === 0 && e[3] === W / 2 && e[4] === W), "veil over the played half");
    assert.ok(log.some((e) => e[0] === "fillRect" && e[1] === 459 && e[3] === 2), "a 2-wide playhead");
    assert.ok(log.some((e) => e[0] === "=globalCompositeOperation" && e[1] === "lighter"));
    const quiet = recorder();
    D.drawGlobe(quiet.ctx, model({}));
    assert.ok(!quiet.log.some((e) => e[0] === "=globalCompositeOperation" && e[1] === "lighter"));

    // One picture: the base replaces the last one, the shade of the half not heard and the
    // mode's veil go over the curves, the overlay comes last, all inside the disc.
    const base = { layer: "base" }, overlay = { layer: "overlay" };
    const fillsOf = (log) => {
        let style = null;
        const out = [];
        for (const [what, ...args] of log) {
            if (what === "=fillStyle") style = args[0];
            if (what === "fillRect") out.push([style, ...args]);
        }
        return out;
    };
    for (const [what, fields, fills] of [
        ["A heard", {}, [["rgba(10, 16, 12, 0.38)", W / 2, 0, W / 2, W]]],
        ["B heard", { heard: "B", emphasis: 0 }, [["rgba(10, 16, 12, 0.38)", 0, 0, W / 2, W]]],
        ["halfway", { emphasis: 0.5 }, [["rgba(10, 16, 12, 0.19)", 0, 0, W / 2, W], ["rgba(10, 16, 12, 0.19)", W / 2, 0, W / 2, W]]],
        ["mono", { mode: "mono" }, [["rgba(10, 16, 12, 0.38)", W / 2, 0, W / 2, W], ["rgba(255, 255, 255, 0.06)", W / 2 - 60, 0, 120, W]]],
        ["dim", { mode: "dim" }, [["rgba(10, 16, 12, 0.38)", W / 2, 0, W / 2, W], ["rgba(10, 16, 12, 0.3)", 0, 0, W, W]]],
    ]) {
        const { ctx, log } = recorder();
        D.drawGlobe(ctx, model(Object.assign({ base, overlay, spectra: { A: null, B: null } }, fields)));
        assert.deepEqual(fillsOf(log), fills, what);
        const images = log.filter((e) => e[0] === "drawImage").map((e) => e[1]);
        assert.deepEqual(images, [base, overlay], what);
        const copyAt = log.findIndex((e) => e[0] === "=globalCompositeOperation" && e[1] === "copy");
        assert.ok(copyAt >= 0 && log[copyAt + 1][0] === "drawImage" && log[copyAt + 1][1] === base, `${what}: base copied`);
        assert.ok(!log.some((e) => e[0] === "clearRect"), `${what}: the base replaces the picture`);
        const clipAt = log.findIndex((e) => e[0] === "clip");
        assert.ok(clipAt > copyAt && clipAt < log.findIndex((e) => e[0] === "fillRect"), `${what}: clipped to the disc`);
    }
});
