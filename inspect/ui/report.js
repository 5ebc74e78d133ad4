// Report interpretation for the Inspect page: turns one inspection report into six
// verdict cards, a Release Score (0 ... 100) with its label, and the gain of the
// "Checked" listening mode. Every verdict threshold lives in TUNING; the rules below
// read them from there and the page's controller holds none of its own.
//
// Loaded as a classic script (publishes InsReport on the page's global object) and by
// Node as a CommonJS module for the page tests. Plain ES2019, no dependencies.
(function (root, factory) {
    "use strict";

    var api = factory();
    if (root)
        root.InsReport = api;
    if (typeof module === "object" && module && module.exports)
        module.exports = api;
})(typeof self !== "undefined" ? self : typeof window !== "undefined" ? window : null, function () {
    "use strict";

    // Display characters, written as escapes so the source stays ASCII.
    var MINUS = "\u2212"; // typographic minus of fmt
    var DASH = "\u2014";  // a value that is not available
    var DOT = "\u00b7";   // separator in the true-peak detail

    function deepFreeze(value) {
        if (value && typeof value === "object" && !Object.isFrozen(value)) {
            Object.keys(value).forEach(function (key) { deepFreeze(value[key]); });
            Object.freeze(value);
        }
        return value;
    }

    // The loudness targets the user can pick; the first one is the fallback.
    var TARGETS = deepFreeze([
        { id: "streaming", lufs: -14, label: "Streaming", hint: "Spotify, YouTube, Tidal, Amazon" },
        { id: "apple", lufs: -16, label: "Apple Music", hint: "Sound Check" },
        { id: "broadcast", lufs: -23, label: "Broadcast", hint: "EBU R128" }
    ]);
    var DEFAULT_TARGET = TARGETS[0].lufs;

    // Every threshold of the verdicts and the score, in one place for recalibration.
    var TUNING = deepFreeze({
        loudness: {
            loudnessGoodLU: 1.5, // within this many LU of the target is on target
            loudLU: 6,           // up to this far above the target is still fine
            quietLU: -4          // down to this far below the target is still fine
        },
        truePeak: {
            tpSafe: -1.0,        // safe ceiling in dBTP; the rules allow 0.05 dB over it
            tpTight: 0.0         // above this the true peak is over full scale
        },
        plr: {
            compressedHard: 5.5, // below: squashed
            compressed: 7,       // below: compressed (the punchy range starts here)
            punchyFrom: 7,       // kept for calibration; no rule reads it
            goodFrom: 8,
            goodTo: 14,
            openTo: 18           // above: very dynamic
        },
        lowShare: {
            weak: -7,            // below: weak
            aBitWeak: -5,        // below: a bit weak
            aBitHeavy: -1.5,     // up to here: good
            heavy: -0.7          // up to here: a bit heavy; above: heavy
        },
        tilt: {
            dark: -4.2,          // below: dark
            aBitDark: -3.2,      // below: warm
            aBitBright: -0.3,    // up to here: good
            bright: 0.8          // up to here: bright; above: harsh
        },
        spectral: {
            bumpDb: 6            // an octave this far off the tilt line: uneven
        },
        stereo: {
            narrow: 12,          // width below: narrow
            wide: 80,            // width above: very wide
            phaseCorr: 0,        // correlation below: phase issues
            wideCorr: 0.2,       // correlation below: very wide
            monoLossWarn: -4.5   // mono loss below: check mono
        },
        releaseLevel: {
            goodFrom: -16,       // fully good from here ...
            goodTo: -8,          // ... up to here, in LUFS whatever the target
            quietAt: -26,
            quietScore: 0.4,     // score at and below quietAt
            loudAt: -4,
            loudScore: 0.5       // score at and above loudAt
        },
        targetFit: {
            goodLU: 1.5,         // full fit within this distance from the target
            zeroLU: 10           // no fit from this distance on
        },
        weights: {
            targetFit: 0.06,
            releaseLevel: 0.06,
            truePeak: 0.17,
            dynamics: 0.19,
            lowEnd: 0.17,
            stereo: 0.17,
            spectral: 0.18
        },
        cap: {
            base: 0.6,           // quality cap = base + perMin x weakest aspect
            perMin: 0.4
        }
    });

    var OCT_LABELS = ["63 Hz", "125 Hz", "250 Hz", "500 Hz", "1 kHz", "2 kHz", "4 kHz", "8 kHz"];
    var ASPECTS = ["releaseLevel", "truePeak", "dynamics", "lowEnd", "stereo", "spectral"];
    var NOT_ENOUGH = "Not enough signal to judge";
    var SILENT_LABEL = "No audio signal in this file";
    var ENERGY_FLOOR = 1e-12;

    // A value is usable only as a finite number; null, strings and infinities are not.
    function ok(v) {
        return typeof v === "number" && isFinite(v);
    }

    function isObject(v) {
        return v !== null && typeof v === "object" && !Array.isArray(v);
    }

    function clamp01(v) {
        return v < 0 ? 0 : v > 1 ? 1 : v;
    }

    // Clamped linear map from x0 ... x1 onto y0 ... y1; x1 may lie below x0.
    function lerp(x, x0, x1, y0, y1) {
        return y0 + (y1 - y0) * clamp01((x - x0) / (x1 - x0));
    }

    function targetOr(target) {
        return ok(target) ? target : DEFAULT_TARGET;
    }

    function fmt(v, decimals) {
        if (!ok(v))
            return DASH;
        var d = ok(decimals) ? Math.min(20, Math.max(0, Math.floor(decimals))) : 1;
        return (v < 0 ? MINUS : "") + Math.abs(v).toFixed(d);
    }

    function card(key, status, title, detail, value, score) {
        return { key: key, status: status, title: title, detail: detail, value: value, score: clamp01(score) };
    }

    function naCard(key) {
        return card(key, "na", DASH, NOT_ENOUGH, DASH, 1);
    }

    function targetFit(r, target) {
        if (!isObject(r) || !ok(r.lufs))
            return 1;
        var t = TUNING.targetFit;
        return lerp(Math.abs(r.lufs - targetOr(target)), t.goodLU, t.zeroLU, 1, 0);
    }

    function releaseLevel(r) {
        if (!isObject(r) || !ok(r.lufs))
            return 1;
        var t = TUNING.releaseLevel;
        if (r.lufs < t.goodFrom)
            return lerp(r.lufs, t.goodFrom, t.quietAt, 1, t.quietScore);
        if (r.lufs > t.goodTo)
            return lerp(r.lufs, t.goodTo, t.loudAt, 1, t.loudScore);
        return 1;
    }

    function playbackGainDb(r, target) {
        if (!isObject(r) || !ok(r.lufs))
            return 0;
        var g = targetOr(target) - r.lufs;
        // A boost never lifts the true peak over the safe ceiling; cuts are not limited.
        if (g > 0 && ok(r.truePeakDb))
            g = Math.min(g, Math.max(0, TUNING.truePeak.tpSafe - r.truePeakDb));
        return Math.min(12, Math.max(-30, g));
    }

    // Eight octave levels in dB, each the power sum of three neighbouring third-octave
    // bands (bands 3 ... 26). A band without a usable level holds no power.
    function octaves(s) {
        var third = isObject(s) && Array.isArray(s.third) ? s.third : [];
        var levels = [];
        for (var o = 0; o < 8; o++) {
            var c = 4 + 3 * o;
            var e = 0;
            for (var k = c - 1; k <= c + 1; k++) {
                if (ok(third[k]))
                    e += Math.pow(10, third[k] / 10);
            }
            levels.push(10 * Math.log10(Math.max(e, ENERGY_FLOOR)));
        }
        return levels;
    }

    function scoreLabel(score) {
        if (!ok(score))
            return "Worth another pass";
        if (score >= 90)
            return "Ready to release";
        if (score >= 78)
            return "Almost ready to release";
        if (score >= 60)
            return "A few things to look at";
        return "Worth another pass";
    }

    function loudnessCard(r, target) {
        if (!ok(r.lufs))
            return naCard("loudness");
        var t = TUNING.loudness;
        var d = r.lufs - target;
        var val = fmt(r.lufs) + " LUFS";
        var status = "good";
        var detail;
        if (Math.abs(d) <= t.loudnessGoodLU) {
            if (target === TARGETS[0].lufs)
                detail = "Good for streaming";
            else if (releaseLevel(r) < 0.8)
                detail = "On target, quieter than most music";
            else
                detail = "Right on target";
        } else if (d > 0 && d <= t.loudLU) {
            detail = "Loud master, platforms lower it " + d.toFixed(1) + " dB";
        } else if (d > t.loudLU) {
            status = "warn";
            detail = "Very loud, " + d.toFixed(1) + " dB gets turned down";
        } else if (d >= t.quietLU) {
            detail = "A little quiet next to other releases";
        } else {
            status = "warn";
            detail = "Quiet, plays softer than other tracks";
        }
        return card("loudness", status, val, detail, val, targetFit(r, target));
    }

    function truePeakCard(r) {
        if (!ok(r.truePeakDb))
            return naCard("truePeak");
        var t = TUNING.truePeak;
        var tp = r.truePeakDb;
        var safe = t.tpSafe + 0.05;
        var val = fmt(tp) + " dBTP";
        var events = isObject(r.clipping) ? r.clipping.events : undefined;
        var clips = ok(events) && events > 0 ? Math.floor(events) : 0;

        var score = tp <= safe ? 1 : lerp(tp, t.tpSafe, 1, 0.85, 0.4);
        if (clips > 0)
            score -= Math.min(0.35, 0.1 + clips / 200);

        var clipText = clips > 0 ? " " + DOT + " clipping in " + clips + " " + (clips === 1 ? "spot" : "spots") : "";
        if (tp <= safe && clips === 0)
            return card("truePeak", "good", val, "Safe headroom", val, score);
        if (tp <= safe)
            return card("truePeak", "warn", val, "Headroom OK" + clipText, val, score);
        if (tp <= t.tpTight)
            return card("truePeak", "warn", val, "Tight, may clip after encoding" + clipText, val, score);
        return card("truePeak", "warn", val, "Above 0 dBTP, will distort on playback" + clipText, val, score);
    }

    function dynamicsCard(r) {
        // PLR is only meaningful when both loudness and true peak were measured.
        if (!ok(r.lufs) || !ok(r.truePeakDb) || !ok(r.plr))
            return naCard("dynamics");
        var t = TUNING.plr;
        var p = r.plr;
        var value = "PLR " + p.toFixed(1) + " dB";
        var score = 1;
        if (p < t.goodFrom)
            score = lerp(p, t.goodFrom, 3.5, 1, 0.35);
        else if (p > t.goodTo)
            score = lerp(p, t.goodTo, 22, 1, 0.6);

        var rule;
        if (p < t.compressedHard)
            rule = ["warn", "Squashed", "Heavily compressed, transients flattened"];
        else if (p < t.compressed)
            rule = ["warn", "Compressed", "Dense, little room for punch"];
        else if (p < t.goodFrom)
            rule = ["good", "Punchy", "Dense and loud, still breathing"];
        else if (p <= t.goodTo)
            rule = ["good", "Good", "Well balanced"];
        else if (p <= t.openTo)
            rule = ["good", "Open", "Dynamic and natural"];
        else
            rule = ["warn", "Very dynamic", "May sound quiet next to other releases"];
        return card("dynamics", rule[0], rule[1], rule[2], value, score);
    }

    function validSpectrum(r) {
        return isObject(r.spectrum) && r.spectrum.valid === true ? r.spectrum : null;
    }

    function lowEndCard(r) {
        var s = validSpectrum(r);
        if (!s || !ok(s.lowShareDb))
            return naCard("lowEnd");
        var t = TUNING.lowShare;
        var x = s.lowShareDb;
        var value = fmt(x) + " dB below 150 Hz";
        if (x < t.weak)
            return card("lowEnd", "warn", "Weak", "Thin, the bass lacks weight", value, lerp(x, t.weak, -12, 0.55, 0.3));
        if (x < t.aBitWeak)
            return card("lowEnd", "warn", "A bit weak", "Could use more presence", value, lerp(x, t.aBitWeak, t.weak, 0.85, 0.55));
        if (x <= t.aBitHeavy)
            return card("lowEnd", "good", "Good", "Solid and controlled", value, 1);
        if (x <= t.heavy)
            return card("lowEnd", "warn", "A bit heavy", "Low end may mask the mids", value, 0.82);
        return card("lowEnd", "warn", "Heavy", "Low end dominates the mix", value, 0.6);
    }

    function stereoCard(r) {
        var s = r.stereo;
        if (!isObject(s) || r.silent === true)
            return naCard("stereo");
        var t = TUNING.stereo;
        var corr = ok(s.correlation) ? s.correlation : null;
        var width = ok(s.width) ? s.width : null;
        var loss = ok(s.monoLossDb) ? s.monoLossDb : null;
        var value = corr !== null ? "Correlation " + corr.toFixed(2) : DASH;
        // A surround file's image is judged on its front pair, and says so.
        var pair = r.stereoChannels;
        if (ok(r.channels) && r.channels > 2 && Array.isArray(pair) && pair.length === 2
            && pair.every(function (name) { return typeof name === "string"; }))
            value = pair.join("/") + " \u00b7 " + value;

        if ((ok(r.channels) && r.channels < 2) || s.isMono === true)
            return card("stereo", "good", "Mono", "Centered, plays the same everywhere", value, 0.9);
        // A stereo file with none of its measures cannot be judged.
        if (corr === null && width === null && loss === null)
            return naCard("stereo");
        if (corr !== null && corr < t.phaseCorr)
            return card("stereo", "warn", "Phase issues", "Parts cancel when played in mono", value, 0.35);
        if (loss !== null && loss < t.monoLossWarn)
            return card("stereo", "warn", "Check mono", "Some elements weaken in mono", value, 0.6);
        if ((width !== null && width > t.wide) || (corr !== null && corr < t.wideCorr))
            return card("stereo", "warn", "Very wide", "Wide image, check it on phones and clubs", value, 0.75);
        if (width !== null && width < t.narrow)
            return card("stereo", "good", "Narrow", "Focused, mostly centered image", value, 0.85);
        return card("stereo", "good", "Good", "Wide and balanced", value, 1);
    }

    function spectralCard(r) {
        var s = validSpectrum(r);
        if (!s || !ok(s.tilt))
            return naCard("spectral");
        var tilt = s.tilt;
        var value = "Tilt " + fmt(tilt) + " dB/oct";
        var bumpDb = TUNING.spectral.bumpDb;

        if (ok(s.maxBumpDb) && s.maxBumpDb >= bumpDb) {
            // Without the bands the uneven octave cannot be named.
            if (!Array.isArray(s.third) || s.third.length < 27)
                return naCard("spectral");
            var levels = octaves(s);
            var mean = levels.reduce(function (a, b) { return a + b; }, 0) / levels.length;
            var worst = 0;
            var wi = 0;
            for (var i = 0; i < levels.length; i++) {
                var dev = levels[i] - (mean + tilt * (i - 3.5));
                if (Math.abs(dev) > Math.abs(worst)) {
                    worst = dev;
                    wi = i;
                }
            }
            var detail = (worst > 0 ? "Build-up" : "Dip") + " around " + OCT_LABELS[wi];
            return card("spectral", "warn", "Uneven", detail, value, lerp(s.maxBumpDb, bumpDb, 12, 0.75, 0.45));
        }

        var t = TUNING.tilt;
        if (tilt < t.dark)
            return card("spectral", "warn", "Dark", "Soft top end, could use more air", value, 0.65);
        if (tilt < t.aBitDark)
            return card("spectral", "good", "Warm", "Rounded, slightly soft top", value, 0.88);
        if (tilt <= t.aBitBright)
            return card("spectral", "good", "Good", "Natural and clear", value, 1);
        if (tilt <= t.bright)
            return card("spectral", "good", "Bright", "Forward top end, crisp", value, 0.88);
        return card("spectral", "warn", "Harsh", "Top end is very forward", value, 0.65);
    }

    // Half-up rounding of a score; sums of decimal weights land a hair below an exact
    // half (84.49999999999999 for 84.5), so the value is first settled to 1e-9.
    function roundScore(x) {
        var settled = Math.round(x * 1e9) / 1e9;
        return Math.min(100, Math.max(0, Math.floor(settled + 0.5)));
    }

    function interpret(r, options) {
        if (!isObject(r))
            return null;
        var target = targetOr(isObject(options) ? options.targetLufs : undefined);

        var cards = {
            loudness: loudnessCard(r, target),
            truePeak: truePeakCard(r),
            dynamics: dynamicsCard(r),
            lowEnd: lowEndCard(r),
            stereo: stereoCard(r),
            spectral: spectralCard(r)
        };

        if (r.silent === true)
            return { cards: cards, score: null, label: SILENT_LABEL, gainDb: 0, silent: true, parts: null };

        var aspects = {
            releaseLevel: clamp01(releaseLevel(r)),
            truePeak: cards.truePeak.score,
            dynamics: cards.dynamics.score,
            lowEnd: cards.lowEnd.score,
            stereo: cards.stereo.score,
            spectral: cards.spectral.score
        };

        var w = TUNING.weights;
        var sum = 0;
        var weightSum = 0;
        var weakest = 1;
        ASPECTS.forEach(function (name) {
            sum += w[name] * aspects[name];
            weightSum += w[name];
            weakest = Math.min(weakest, aspects[name]);
        });
        var mean = sum / weightSum;
        var cap = TUNING.cap.base + TUNING.cap.perMin * weakest;
        var quality = Math.min(mean, cap);

        // The target moves the score by at most its weight; the loudness card and the
        // playback gain follow the target fully.
        var fit = targetFit(r, target);
        var score = roundScore(100 * (quality * (1 - w.targetFit) + w.targetFit * fit));

        return {
            cards: cards,
            score: score,
            label: scoreLabel(score),
            gainDb: playbackGainDb(r, target),
            silent: false,
            parts: { quality: quality, mean: mean, cap: cap, weakest: weakest, targetFit: fit, aspects: aspects }
        };
    }

    return Object.freeze({
        TARGETS: TARGETS,
        TUNING: TUNING,
        interpret: interpret,
        scoreLabel: scoreLabel,
        playbackGainDb: playbackGainDb,
        targetFit: targetFit,
        releaseLevel: releaseLevel,
        octaves: octaves,
        fmt: fmt
    });
});
