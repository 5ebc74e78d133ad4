"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const modulePath = path.join(__dirname, "../../inspect/ui/report.js");
const R = require("../../inspect/ui/report.js");

// A well-made master: every card good, nothing to improve.
function goodReport(changes = {}) {
    return {
        lufs: -14,
        truePeakDb: -1.2,
        plr: 10,
        clipping: { events: 0 },
        channels: 2,
        silent: false,
        spectrum: { valid: true, lowShareDb: -3, tilt: -2, maxBumpDb: 3, third: new Array(29).fill(-20) },
        stereo: { correlation: 0.5, width: 40, monoLossDb: -1, isMono: false },
        ...changes,
    };
}

function withSpectrum(changes) {
    return goodReport({ spectrum: { ...goodReport().spectrum, ...changes } });
}

function withStereo(changes) {
    return goodReport({ stereo: { ...goodReport().stereo, ...changes } });
}

const CARD_KEYS = ["loudness", "truePeak", "dynamics", "lowEnd", "stereo", "spectral"];
const NA = { status: "na", title: "—", detail: "Not enough signal to judge", value: "—", score: 1 };

function close(actual, expected, message) {
    assert.ok(Math.abs(actual - expected) < 1e-9, `${message ?? ""} ${actual} is not ${expected}`);
}

// Checks status, title, detail, value and score of one card where the case names them.
function assertCard(card, expected, label) {
    for (const field of ["status", "title", "detail", "value"]) {
        if (field in expected)
            assert.equal(card[field], expected[field], `${label}: ${field}`);
    }
    if ("score" in expected)
        close(card.score, expected.score, `${label}: score`);
}

// Third-octave levels whose eight octave groups (bands 3 ... 26) sum to these levels.
function thirdsForOctaves(levels) {
    const third = new Array(29).fill(-120);
    levels.forEach((level, o) => {
        for (let k = 3 + 3 * o; k <= 5 + 3 * o; k++)
            third[k] = level - 10 * Math.log10(3);
    });
    return third;
}

test("the module loads as CommonJS and as a classic script, with frozen tables", () => {
    const names = ["TARGETS", "TUNING", "interpret", "scoreLabel", "playbackGainDb", "targetFit", "releaseLevel", "octaves", "fmt"];
    assert.deepEqual(Object.keys(R).sort(), [...names].sort());

    const source = fs.readFileSync(modulePath, "utf8");
    for (const globalName of ["window", "self"]) {
        const root = {};
        vm.runInContext(source, vm.createContext({ [globalName]: root }));
        assert.equal(typeof root.InsReport.interpret, "function", globalName);
        assert.equal(root.InsReport.interpret(goodReport()).score, 100, globalName);
    }

    assert.deepEqual(R.TARGETS.map((t) => [t.id, t.lufs, t.label, t.hint]), [
        ["streaming", -14, "Streaming", "Spotify, YouTube, Tidal, Amazon"],
        ["apple", -16, "Apple Music", "Sound Check"],
        ["broadcast", -23, "Broadcast", "EBU R128"],
    ]);
    assert.ok(Object.isFrozen(R.TARGETS) && Object.isFrozen(R.TARGETS[0]));
    assert.ok(Object.isFrozen(R.TUNING) && Object.isFrozen(R.TUNING.weights));
    assert.throws(() => { R.TUNING.tilt.dark = 0; }, TypeError);
    assert.throws(() => { R.TARGETS[0].lufs = -10; }, TypeError);
});

test("a good master: every card good, score 100, ready to release", () => {
    const result = R.interpret(goodReport());
    assert.deepEqual(Object.keys(result.cards), CARD_KEYS);
    for (const key of CARD_KEYS) {
        const card = result.cards[key];
        assert.deepEqual(Object.keys(card), ["key", "status", "title", "detail", "value", "score"]);
        assert.equal(card.key, key);
        assert.equal(card.status, "good", key);
        assert.equal(card.score, 1, key);
    }
    assertCard(result.cards.loudness, { title: "−14.0 LUFS", value: "−14.0 LUFS", detail: "Good for streaming" }, "loudness");
    assertCard(result.cards.truePeak, { title: "−1.2 dBTP", detail: "Safe headroom" }, "truePeak");
    assertCard(result.cards.dynamics, { title: "Good", value: "PLR 10.0 dB" }, "dynamics");
    assertCard(result.cards.lowEnd, { value: "−3.0 dB below 150 Hz" }, "lowEnd");
    assertCard(result.cards.stereo, { value: "Correlation 0.50", detail: "Wide and balanced" }, "stereo");
    assertCard(result.cards.spectral, { value: "Tilt −2.0 dB/oct", detail: "Natural and clear" }, "spectral");

    assert.equal(result.score, 100);
    assert.equal(result.label, "Ready to release");
    assert.equal(result.gainDb, 0);
    assert.equal(result.silent, false);
    assert.deepEqual(Object.keys(result.parts.aspects), ["releaseLevel", "truePeak", "dynamics", "lowEnd", "stereo", "spectral"]);
    close(result.parts.quality, 1);
});

test("one poor aspect caps the score: true peak over 0 dBTP with clipping", () => {
    const result = R.interpret(goodReport({ truePeakDb: 0.5, clipping: { events: 3 } }));
    const card = result.cards.truePeak;
    assertCard(card, {
        status: "warn",
        title: "0.5 dBTP",
        value: "0.5 dBTP",
        detail: "Above 0 dBTP, will distort on playback · clipping in 3 spots",
        score: 0.3975,
    }, "truePeak");
    close(result.parts.weakest, 0.3975);
    close(result.parts.cap, 0.759);
    close(result.parts.quality, 0.759);
    assert.ok(result.parts.mean > result.parts.cap);
    assert.equal(result.score, 77);
    assert.equal(result.label, "A few things to look at");
});

test("true-peak verdicts, clipping count and penalty", () => {
    const cases = [
        // truePeakDb, clipping, expected
        [-0.95, { events: 0 }, { status: "good", detail: "Safe headroom", score: 1 }],
        [-3, undefined, { status: "good", detail: "Safe headroom", score: 1 }],
        [-1.2, { events: 1 }, { status: "warn", detail: "Headroom OK · clipping in 1 spot", score: 0.895 }],
        [-0.5, { events: 0 }, { status: "warn", detail: "Tight, may clip after encoding", score: 0.7375 }],
        [0, { events: 2 }, { status: "warn", detail: "Tight, may clip after encoding · clipping in 2 spots", score: 0.625 - 0.11 }],
        [3, { events: 500 }, { status: "warn", detail: "Above 0 dBTP, will distort on playback · clipping in 500 spots", score: 0.05 }],
    ];
    for (const [truePeakDb, clipping, expected] of cases) {
        const card = R.interpret(goodReport({ truePeakDb, clipping })).cards.truePeak;
        assertCard(card, expected, `tp ${truePeakDb}`);
    }
});

test("loudness verdicts follow the selected target", () => {
    const cases = [
        // lufs, target, status, detail
        [-14, -14, "good", "Good for streaming"],
        [-12.5, -14, "good", "Good for streaming"],
        [-24, -23, "good", "On target, quieter than most music"],
        [-16, -16, "good", "Right on target"],
        [-24, -14, "warn", "Quiet, plays softer than other tracks"],
        [-18, -14, "good", "A little quiet next to other releases"],
        [-9, -14, "good", "Loud master, platforms lower it 5.0 dB"],
        [-8, -14, "good", "Loud master, platforms lower it 6.0 dB"],
        [-7, -14, "warn", "Very loud, 7.0 dB gets turned down"],
    ];
    for (const [lufs, targetLufs, status, detail] of cases) {
        const card = R.interpret(goodReport({ lufs }), { targetLufs }).cards.loudness;
        assertCard(card, { status, detail, score: R.targetFit({ lufs }, targetLufs) }, `${lufs} at ${targetLufs}`);
    }
    const quiet = R.interpret(goodReport({ lufs: -24 }), { targetLufs: -23 }).cards.loudness;
    assert.equal(quiet.title, "−24.0 LUFS");
    assert.equal(quiet.value, "−24.0 LUFS");
});

test("the target moves the score a little and the playback gain fully", () => {
    const streaming = R.interpret(goodReport({ lufs: -22 }));
    const broadcast = R.interpret(goodReport({ lufs: -22 }), { targetLufs: -23 });
    assert.equal(streaming.score, 82);
    assert.equal(broadcast.score, 86);
    close(streaming.gainDb, 0.2); // the boost is held by the -1 dBTP ceiling
    assert.equal(broadcast.gainDb, -1);
});

test("target fit and release level", () => {
    for (const [lufs, target, fit] of [[-14, -14, 1], [-15.5, -14, 1], [-8.25, -14, 0.5], [-4, -14, 0], [-40, -23, 0]])
        close(R.targetFit({ lufs }, target), fit, `fit ${lufs} to ${target}`);
    for (const [lufs, level] of [[-16, 1], [-8, 1], [-21, 0.7], [-26, 0.4], [-60, 0.4], [-6, 0.75], [-4, 0.5], [3, 0.5]])
        close(R.releaseLevel({ lufs }), level, `release level ${lufs}`);
    assert.equal(R.targetFit({ lufs: null }, -14), 1);
    assert.equal(R.releaseLevel({}), 1);
});

test("scores round half up, also when the sum lands a hair below the half", () => {
    // Exactly 84.5 (a dark spectrum caps quality at 0.86, target fit 0.61).
    const dark = R.interpret(goodReport({ lufs: -9.185, spectrum: { ...goodReport().spectrum, tilt: -5 } }));
    close(dark.parts.quality, 0.86);
    close(dark.parts.targetFit, 0.61);
    assert.equal(dark.score, 85);
    assert.equal(dark.label, "Almost ready to release");
    // Exactly 95.5 with a target fit of one quarter.
    assert.equal(R.interpret(goodReport({ lufs: -15.125 }), { targetLufs: -23 }).score, 96);
});

test("score labels", () => {
    const cases = [[100, "Ready to release"], [90, "Ready to release"], [89, "Almost ready to release"],
        [78, "Almost ready to release"], [77, "A few things to look at"], [60, "A few things to look at"],
        [59, "Worth another pass"], [0, "Worth another pass"]];
    for (const [score, label] of cases)
        assert.equal(R.scoreLabel(score), label, String(score));
});

test("dynamics verdicts on the peak-to-loudness ratio", () => {
    const cases = [
        [3, "warn", "Squashed", "Heavily compressed, transients flattened", 0.35],
        [5.4, "warn", "Squashed", "Heavily compressed, transients flattened", 1 - 0.65 * 2.6 / 4.5],
        [5.5, "warn", "Compressed", "Dense, little room for punch", 1 - 0.65 * 2.5 / 4.5],
        [7, "good", "Punchy", "Dense and loud, still breathing", 1 - 0.65 / 4.5],
        [8, "good", "Good", "Well balanced", 1],
        [14, "good", "Good", "Well balanced", 1],
        [18, "good", "Open", "Dynamic and natural", 0.8],
        [18.5, "warn", "Very dynamic", "May sound quiet next to other releases", 1 - 0.4 * 4.5 / 8],
        [30, "warn", "Very dynamic", "May sound quiet next to other releases", 0.6],
    ];
    for (const [plr, status, title, detail, score] of cases)
        assertCard(R.interpret(goodReport({ plr })).cards.dynamics, { status, title, detail, score }, `plr ${plr}`);
    assert.equal(R.interpret(goodReport({ plr: -2.25 })).cards.dynamics.value, "PLR -2.3 dB");
    // The ratio means nothing without both loudness and true peak.
    assertCard(R.interpret(goodReport({ truePeakDb: null })).cards.dynamics, NA, "no true peak");
    assertCard(R.interpret(goodReport({ lufs: null })).cards.dynamics, NA, "no loudness");
});

test("low-end verdicts on the share below 150 Hz", () => {
    const cases = [
        [-15, "warn", "Weak", "Thin, the bass lacks weight", 0.3],
        [-9.5, "warn", "Weak", "Thin, the bass lacks weight", 0.425],
        [-7, "warn", "A bit weak", "Could use more presence", 0.55],
        [-6, "warn", "A bit weak", "Could use more presence", 0.7],
        [-5, "good", "Good", "Solid and controlled", 1],
        [-1.5, "good", "Good", "Solid and controlled", 1],
        [-1, "warn", "A bit heavy", "Low end may mask the mids", 0.82],
        [-0.7, "warn", "A bit heavy", "Low end may mask the mids", 0.82],
        [-0.5, "warn", "Heavy", "Low end dominates the mix", 0.6],
    ];
    for (const [lowShareDb, status, title, detail, score] of cases)
        assertCard(R.interpret(withSpectrum({ lowShareDb })).cards.lowEnd, { status, title, detail, score }, `low share ${lowShareDb}`);
    assertCard(R.interpret(withSpectrum({ valid: false })).cards.lowEnd, NA, "invalid spectrum");
    assertCard(R.interpret(withSpectrum({ lowShareDb: null })).cards.lowEnd, NA, "no low share");
});

test("stereo verdicts", () => {
    const cases = [
        [goodReport({ channels: 1 }), "good", "Mono", "Centered, plays the same everywhere", 0.9],
        [withStereo({ isMono: true, correlation: 1 }), "good", "Mono", "Centered, plays the same everywhere", 0.9],
        [withStereo({ correlation: -0.1 }), "warn", "Phase issues", "Parts cancel when played in mono", 0.35],
        [withStereo({ correlation: 0 }), "warn", "Very wide", "Wide image, check it on phones and clubs", 0.75],
        [withStereo({ monoLossDb: -5 }), "warn", "Check mono", "Some elements weaken in mono", 0.6],
        [withStereo({ monoLossDb: -4.5 }), "good", "Good", "Wide and balanced", 1],
        [withStereo({ width: 81 }), "warn", "Very wide", "Wide image, check it on phones and clubs", 0.75],
        [withStereo({ width: 80, correlation: 0.19 }), "warn", "Very wide", "Wide image, check it on phones and clubs", 0.75],
        [withStereo({ width: 80, correlation: 0.2 }), "good", "Good", "Wide and balanced", 1],
        [withStereo({ width: 11 }), "good", "Narrow", "Focused, mostly centered image", 0.85],
        [withStereo({ width: 12 }), "good", "Good", "Wide and balanced", 1],
    ];
    for (const [report, status, title, detail, score] of cases)
        assertCard(R.interpret(report).cards.stereo, { status, title, detail, score }, JSON.stringify(report.stereo) + report.channels);

    assert.equal(R.interpret(withStereo({ correlation: -0.1 })).cards.stereo.value, "Correlation -0.10");
    // Surround: judged on the front pair, named; a stereo file or a malformed pair names none.
    const surround = (stereoChannels) => R.interpret({ ...goodReport(), channels: 6, stereoChannels }).cards.stereo.value;
    assert.equal(surround(["L", "R"]), "L/R \u00b7 Correlation 0.50");
    assert.equal(R.interpret({ ...goodReport(), stereoChannels: ["L", "R"] }).cards.stereo.value, "Correlation 0.50");
    for (const malformed of [undefined, ["L"], "LR", ["L", 2]])
        assert.equal(surround(malformed), "Correlation 0.50", JSON.stringify(malformed));
    // Without a correlation the card still judges the width, and shows a dash.
    assertCard(R.interpret(withStereo({ correlation: null, width: 90 })).cards.stereo, { title: "Very wide", value: "—" }, "no correlation");
    assertCard(R.interpret(withStereo({ correlation: null, width: null, monoLossDb: null })).cards.stereo, NA, "no measures");
    assertCard(R.interpret(goodReport({ stereo: undefined })).cards.stereo, NA, "no stereo object");

    const mono = R.interpret(goodReport({ channels: 1 }));
    assert.equal(mono.cards.stereo.title, "Mono");
    assert.equal(mono.score, 96);
});

test("spectral verdicts on the tilt", () => {
    const cases = [
        [-4.3, "warn", "Dark", "Soft top end, could use more air", 0.65],
        [-4.2, "good", "Warm", "Rounded, slightly soft top", 0.88],
        [-3.2, "good", "Good", "Natural and clear", 1],
        [-0.3, "good", "Good", "Natural and clear", 1],
        [0.8, "good", "Bright", "Forward top end, crisp", 0.88],
        [0.9, "warn", "Harsh", "Top end is very forward", 0.65],
    ];
    for (const [tilt, status, title, detail, score] of cases)
        assertCard(R.interpret(withSpectrum({ tilt })).cards.spectral, { status, title, detail, score }, `tilt ${tilt}`);
    assert.equal(R.interpret(withSpectrum({ tilt: 0.25 })).cards.spectral.value, "Tilt 0.3 dB/oct");
    assertCard(R.interpret(withSpectrum({ tilt: null })).cards.spectral, NA, "no tilt");
});

test("an uneven spectrum names its worst octave", () => {
    const flat = [0, 0, 0, 0, 0, 0, 0, 0];
    const cases = [
        // octave levels, tilt, maxBumpDb, detail, score
        [[0, 0, 9, 0, 0, -9, 0, 0], 0, 6, "Build-up around 250 Hz", 0.75],  // a tie: the first octave wins
        [[0, 0, -9, 0, 0, 9, 0, 0], 0, 9, "Dip around 250 Hz", 0.6],
        [flat.map((_, i) => i - 3.5 + (i === 6 ? -8 : 0)), 1, 12, "Dip around 4 kHz", 0.45],
        [flat.map((_, i) => -2 * (i - 3.5) + (i === 0 ? 7 : 0)), -2, 20, "Build-up around 63 Hz", 0.45],
        [flat.map((_, i) => (i === 7 ? 10 : 0)), 0, 8, "Build-up around 8 kHz", 0.65],
    ];
    for (const [levels, tilt, maxBumpDb, detail, score] of cases) {
        const third = thirdsForOctaves(levels);
        R.octaves({ third }).forEach((level, i) => close(level, levels[i], `octave ${i}`));
        const card = R.interpret(withSpectrum({ tilt, maxBumpDb, third })).cards.spectral;
        assertCard(card, { status: "warn", title: "Uneven", detail, score }, detail);
    }
    // Just below the bump threshold the tilt rules apply.
    assert.equal(R.interpret(withSpectrum({ tilt: -1, maxBumpDb: 5.99, third: thirdsForOctaves([0, 0, 9, 0, 0, -9, 0, 0]) })).cards.spectral.title, "Good");
});

test("octave levels treat missing bands as silence", () => {
    const third = new Array(29).fill(0);
    third[3] = null;
    third[4] = "loud";
    const levels = R.octaves({ third });
    close(levels[0], 0);
    close(levels[1], 10 * Math.log10(3));
    assert.deepEqual(R.octaves(null), new Array(8).fill(-120));
    assert.deepEqual(R.octaves({ third: "x" }), new Array(8).fill(-120));
});

test("playback gain of the Checked mode", () => {
    const cases = [
        // lufs, truePeakDb, target, gain
        [-20, -3, -14, 2],
        [-20, -10, -14, 6],
        [-20, null, -14, 6],
        [-8, -0.2, -14, -6],
        [-50, -30, -14, 12],
        [-50, -0.5, -14, 0],
        [10, 0, -23, -30],
        [-30, -20, -23, 7],
    ];
    for (const [lufs, truePeakDb, target, gain] of cases)
        close(R.playbackGainDb({ lufs, truePeakDb }, target), gain, `${lufs} LUFS, ${truePeakDb} dBTP, ${target}`);
    assert.equal(R.playbackGainDb(null, -14), 0);
    assert.equal(R.playbackGainDb({ lufs: null, truePeakDb: -3 }, -14), 0);
    assert.equal(R.interpret(goodReport({ lufs: -8, truePeakDb: -0.2 })).gainDb, -6);
});

test("number display", () => {
    const cases = [
        [[-3.456], "−3.5"],
        [[2], "2.0"],
        [[-0.04], "−0.0"],
        [[-0], "0.0"],
        [[0.04], "0.0"],
        [[1.236, 2], "1.24"],
        [[-12.6, 0], "−13"],
        [[5, "x"], "5.0"],
        [[null], "—"],
        [[undefined], "—"],
        [[NaN], "—"],
        [[-Infinity], "—"],
        [["3"], "—"],
    ];
    for (const [args, text] of cases)
        assert.equal(R.fmt(...args), text, JSON.stringify(args));
});

test("a silent file has no score and no gain", () => {
    const silent = {
        lufs: null, truePeakDb: null, plr: null, clipping: { events: 0 }, channels: 2, silent: true,
        spectrum: { valid: false, lowShareDb: -120, tilt: 0, maxBumpDb: 0, third: new Array(29).fill(0) },
        stereo: { correlation: 0, width: 0, monoLossDb: 0, isMono: false },
    };
    const result = R.interpret(silent);
    assert.deepEqual(Object.keys(result.cards), CARD_KEYS);
    for (const key of CARD_KEYS)
        assertCard(result.cards[key], NA, key);
    assert.equal(result.score, null);
    assert.equal(result.label, "No audio signal in this file");
    assert.equal(result.gainDb, 0);
    assert.equal(result.silent, true);
    assert.equal(result.parts, null);

    // Whatever was measured is still shown; the stereo image is not judged.
    const peakOnly = R.interpret({ ...silent, truePeakDb: -60 });
    assert.equal(peakOnly.cards.truePeak.detail, "Safe headroom");
    assert.equal(R.interpret({ ...goodReport(), silent: true }).cards.stereo.status, "na");
});

test("bad input never throws and gives well-formed results", () => {
    const reports = [
        {},
        { lufs: "loud", truePeakDb: Infinity, plr: NaN, clipping: null, spectrum: "x", stereo: 5, channels: "2", silent: "yes" },
        goodReport({ clipping: { events: "3" } }),
        goodReport({ clipping: { events: -4 } }),
        goodReport({ clipping: 7 }),
        withSpectrum({ maxBumpDb: 9, third: "x" }),
        withSpectrum({ maxBumpDb: 9, third: [1, 2] }),
        withSpectrum({ maxBumpDb: 9, third: new Array(29).fill(null) }),
        withSpectrum({ maxBumpDb: Infinity, tilt: -Infinity }),
        withSpectrum({ valid: "true" }),
        withStereo({ correlation: "0.5", width: null, monoLossDb: undefined, isMono: "no" }),
        goodReport({ stereo: null, spectrum: null }),
        goodReport({ lufs: -Infinity, truePeakDb: -Infinity }),
        goodReport({ lufs: 1e308, truePeakDb: -1e308, plr: 1e308 }),
    ];
    for (const report of reports) {
        const label = JSON.stringify(report);
        for (const options of [undefined, null, { targetLufs: "x" }, { targetLufs: -23 }]) {
            const result = R.interpret(report, options);
            assert.deepEqual(Object.keys(result.cards), CARD_KEYS, label);
            for (const key of CARD_KEYS) {
                const card = result.cards[key];
                assert.ok(["good", "warn", "na"].includes(card.status), label);
                assert.ok(card.score >= 0 && card.score <= 1, `${label} ${key}`);
                for (const field of ["title", "detail", "value"])
                    assert.equal(typeof card[field], "string", `${label} ${key}.${field}`);
                assert.ok(!/undefined|NaN|null/.test(card.title + card.detail + card.value), `${label} ${key}`);
            }
            assert.ok(Number.isInteger(result.score) && result.score >= 0 && result.score <= 100, label);
            assert.ok(Number.isFinite(result.gainDb), label);
        }
    }

    // Unusable values make just their own card not applicable.
    const odd = R.interpret(reports[1]);
    for (const key of CARD_KEYS)
        assert.equal(odd.cards[key].status, "na", key);
    assert.equal(R.interpret(goodReport({ clipping: { events: "3" } })).cards.truePeak.detail, "Safe headroom");
    assert.equal(R.interpret(withSpectrum({ maxBumpDb: 9, third: "x" })).cards.lowEnd.status, "good");

    for (const report of [null, undefined, "report", 42, []])
        assert.equal(R.interpret(report), null);
    assert.equal(R.playbackGainDb("x", "y"), 0);
    assert.equal(R.targetFit(undefined), 1);
    assert.equal(R.releaseLevel(7), 1);
    assert.equal(R.scoreLabel(undefined), "Worth another pass");
    // An unusable target falls back to the streaming target.
    assert.equal(R.playbackGainDb({ lufs: -20, truePeakDb: -10 }, "x"), 6);
});
