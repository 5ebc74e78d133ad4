"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");

const G = require(path.join(__dirname, "../../reference/ui/globe-reactive.js"));

const near = (actual, expected, eps = 1e-9, what = "") =>
    assert.ok(Math.abs(actual - expected) <= eps, `${what} ${actual} is not within ${eps} of ${expected}`);

const BIN_HZ = 46.875; // 48 kHz, 4096-point FFT reduced by four
const KEYS = ["low", "energy", "transient", "balance", "width", "amount"];

// A 512-bin spectrum at one level, with optional per-bin overrides.
function spectrum(db, overrides = {}) {
    const fft = new Array(512).fill(db);
    for (const [bin, value] of Object.entries(overrides)) fft[bin] = value;
    return fft;
}

function frame(fields = {}) {
    return Object.assign({ fft: spectrum(-40), binHz: BIN_HZ, peakL: 0.5, peakR: 0.5, width: 50, silent: false }, fields);
}

test("measure maps a frame's levels, peaks and width onto 0..1", async (t) => {
    await t.test("low end and energy: linear between their ends, clamped outside", () => {
        for (const [db, low, energy] of [
            [-62, 0, 8 / 45], [-42, 0.5, 28 / 45], [-22, 1, 1], [-80, 0, 0], [-70, 0, 0], [-47.5, 14.5 / 40, 0.5], [0, 1, 1],
        ]) {
            const m = G.measure(frame({ fft: spectrum(db) }));
            near(m.low, low, 1e-9, `low at ${db} dB`);
            near(m.energy, energy, 1e-9, `energy at ${db} dB`);
        }
    });

    await t.test("bands average power, not decibels, over their own bins only", () => {
        // 30..120 Hz holds bins 1 and 2 at 46.875 Hz: one at -30, one at -50 dB.
        const fft = spectrum(-120, { 1: -30, 2: -50, 3: 0 });
        const expectedDb = 10 * Math.log10((1e-3 + 1e-5) / 2);
        near(G.measure(frame({ fft })).low, (expectedDb + 62) / 40, 1e-9);
    });

    await t.test("a band with no bin reads -120 dB: low is 0 while energy still reads", () => {
        const m = G.measure(frame({ fft: spectrum(-30), binHz: 200 }));
        assert.equal(m.low, 0);
        near(m.energy, 40 / 45, 1e-9);
    });

    await t.test("balance leans to the louder side and is 0 without peaks", () => {
        for (const [peakL, peakR, balance] of [[0, 0, 0], [0.5, 0.5, 0], [0, 1, 1], [1, 0, -1], [0.2, 0.6, 0.5], [5e-7, 0, 0]]) {
            near(G.measure(frame({ peakL, peakR })).balance, balance, 1e-12, `${peakL}/${peakR}`);
        }
    });

    await t.test("width is a fraction of 100 %, a missing width counting as 0", () => {
        for (const [width, expected] of [[50, 0.5], [0, 0], [130, 1], [undefined, 0], [NaN, 0], [-10, 0]]) {
            assert.equal(G.measure(frame({ width })).width, expected, String(width));
        }
    });

    await t.test("a frame without a usable spectrum reads silence, without throwing", () => {
        for (const fields of [{ fft: null }, { fft: undefined, binHz: undefined }, { binHz: 0 }, { binHz: NaN }]) {
            const m = G.measure(frame(fields));
            assert.deepEqual([m.low, m.energy], [0, 0], JSON.stringify(fields));
        }
        assert.deepEqual(G.measure(null), { low: 0, energy: 0, balance: 0, width: 0 });
    });
});

test("update eases every value toward its target at the rate of its direction", async (t) => {
    await t.test("the rates table", () => {
        assert.deepEqual(JSON.parse(JSON.stringify(G.RATES)), {
            low: { attack: 0.07, release: 0.025 }, energy: { attack: 0.05, release: 0.02 },
            transient: { attack: 0.22, release: 0.035 }, balance: { attack: 0.04, release: 0.04 },
            width: { attack: 0.03, release: 0.03 }, amount: { attack: 0.05, release: 0.02 },
        });
        assert.ok(Object.isFrozen(G.RATES) && Object.isFrozen(G.RATES.low));
    });

    await t.test("one loud step from rest rises by each attack rate; one quiet step falls by each release rate", () => {
        const g = new G.GlobeReactive();
        assert.deepEqual(g.values(), Object.fromEntries(KEYS.map((k) => [k, 0])));
        // Everything at 1: -22 dB low end, energy over -25 dB, hard right, full width.
        const loud = frame({ fft: spectrum(-10), peakL: 0, peakR: 1, width: 100 });
        const up = g.update(loud, true);
        for (const key of KEYS) near(up[key], G.RATES[key].attack, 1e-12, key);

        const before = g.values();
        const down = g.update(null, true);
        for (const key of KEYS) near(down[key], before[key] * (1 - G.RATES[key].release), 1e-12, key);
    });

    await t.test("a transient is six times the rise in energy since the last frame", () => {
        const g = new G.GlobeReactive();
        // -65.5 dB over 40 Hz .. 12 kHz is an energy of 0.1.
        const step = g.update(frame({ fft: spectrum(-65.5) }), true);
        near(step.transient, 0.6 * G.RATES.transient.attack, 1e-9);
        near(g.update(frame({ fft: spectrum(-65.5) }), true).transient, step.transient * (1 - G.RATES.transient.release), 1e-9,
             "no rise, no transient");
    });

    await t.test("balance falls toward a negative target at its release rate", () => {
        const g = new G.GlobeReactive();
        const left = g.update(frame({ peakL: 1, peakR: 0 }), true);
        near(left.balance, -G.RATES.balance.release, 1e-12);
    });
});

test("silence, a missing frame or an inactive source rest the light and forget the last energy", () => {
    const loud = frame({ fft: spectrum(-25) });
    for (const [what, pause] of [
        ["silent frame", (g) => g.update(frame({ fft: spectrum(-25), silent: true }), true)],
        ["no frame", (g) => g.update(null, true)],
        ["not playing", (g) => g.update(loud, false)],
    ]) {
        const g = new G.GlobeReactive();
        for (let i = 0; i < 400; i++) g.update(loud, true);
        const steady = g.values();
        assert.ok(steady.transient < 1e-6, `${what}: a steady level is no transient`);
        assert.ok(steady.amount > 0.99 && steady.energy > 0.99, what);

        const rested = pause(g);
        for (const key of ["low", "energy", "amount", "width"]) {
            near(rested[key], steady[key] * (1 - G.RATES[key].release), 1e-12, `${what}: ${key}`);
        }
        // The first loud frame after the pause counts as a transient again.
        const back = g.update(loud, true);
        near(back.transient, rested.transient + (1 - rested.transient) * G.RATES.transient.attack, 1e-12, what);
    }
});
