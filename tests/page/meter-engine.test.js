"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const ENGINE_FILE = path.join(__dirname, "../../native/ui/meter/native-engine.js");
const E = require(ENGINE_FILE);

// The bridge object the web view provides: listeners by event name, emitted events kept.
function fakeBackend() {
    const listeners = new Map();
    const emitted = [];
    return {
        emitted,
        addEventListener(name, handler) {
            if (!listeners.has(name)) listeners.set(name, []);
            listeners.get(name).push(handler);
        },
        emitEvent(name, payload) { emitted.push({ name, payload }); },
        send(name, payload) { (listeners.get(name) || []).forEach((handler) => handler(payload)); },
        invokes() { return emitted.filter((e) => e.name === "__juce__invoke").map((e) => e.payload); },
        complete(id, result) { this.send("__juce__complete", { promiseId: id, result }); },
    };
}

// An engine on a fake backend with its state callbacks recorded.
function engineOn(backend) {
    const Engine = E.engineClassFor(backend);
    const engine = new Engine();
    const states = [];
    engine.onState = (state) => states.push(state);
    return { engine, states, Engine };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

const STATE = { ui: { target: "atsc", view: "eq", hold: false, average: true, range: "mix", resolution: "oct6",
                      slope: 4.5, autoReset: false, loudnessScale: "ebu9", units: "lu", extra: "kept" }, playing: true };

test("frame normalisation", async (t) => {
    const meterKeys = ["M", "S", "I", "lra", "lraLow", "lraHigh", "maxM", "maxS", "tpL", "tpR", "tpMax", "spMax", "peakL",
                       "peakR", "rmsL", "rmsR", "corr"];

    await t.test("meter values: numbers kept, anything missing or not a finite number is null", () => {
        for (const [value, expected] of [[-14.24, -14.24], [0, 0], [undefined, null], [null, null], [NaN, null],
                                         [-Infinity, null], ["-14", null], [{}, null]]) {
            const frame = E.normaliseFrame(Object.fromEntries(meterKeys.map((k) => [k, value])));
            for (const key of meterKeys) assert.equal(frame[key], expected, `${key} from ${String(value)}`);
        }
    });

    await t.test("width, balance and measured read 0 when missing", () => {
        for (const [value, expected] of [[undefined, 0], [null, 0], [NaN, 0], [0, 0], ["3", 0], [6.25, 6.25], [-0.4, -0.4]]) {
            const frame = E.normaliseFrame({ width: value, balance: value, measured: value });
            assert.deepEqual([frame.width, frame.balance, frame.measured], new Array(3).fill(expected), String(value));
        }
    });

    await t.test("flags, lists and history", () => {
        const spec = [-120, -30];
        const hist = [-14, -13];
        const full = E.normaliseFrame({ spec, avg: spec, bands: "x", gonio: [0.1, 0.2], silent: 1, stereo: 0, playing: "yes",
                                        hist, histSpan: 12.5 });
        assert.equal(full.spec, spec);
        assert.equal(full.bands, "x");
        assert.deepEqual([full.silent, full.stereo, full.playing], [true, true, true]);
        assert.equal(full.hist, hist);
        assert.equal(full.histSpan, 12.5);

        const bare = E.normaliseFrame({});
        assert.deepEqual([bare.silent, bare.stereo, bare.playing], [false, true, false]);
        assert.deepEqual(bare.gonio, []);
        assert.equal("hist" in bare, false);
        assert.equal("histSpan" in bare, false);
        assert.equal(E.normaliseFrame({ stereo: false }).stereo, false);
        assert.deepEqual(E.normaliseFrame({ gonio: "x" }).gonio, []);
        assert.deepEqual(E.normaliseFrame({ hist: [] }).hist, []);
        assert.equal(E.normaliseFrame(null).I, null);
    });
});

test("state", async (t) => {
    await t.test("the engine asks for the state once and applies the answer", async () => {
        const backend = fakeBackend();
        const { engine, states } = engineOn(backend);
        assert.deepEqual(backend.invokes(), [{ name: "cm_getState", params: [], resultId: 0 }]);
        assert.deepEqual(engine.state(), Object.assign({}, E.DEFAULT_UI, { playing: false, demo: false }));
        assert.equal(engine.native, true);

        backend.complete(0, STATE);
        await settle();
        assert.equal(states.length, 1);
        assert.deepEqual(engine.state(), Object.assign({}, STATE.ui, { playing: true, demo: false }));
    });

    await t.test("onState fires only when the state changes", () => {
        const backend = fakeBackend();
        const { states } = engineOn(backend);
        backend.send("cm_state", STATE);
        backend.send("cm_state", JSON.parse(JSON.stringify(STATE)));
        assert.equal(states.length, 1);
        backend.send("cm_state", Object.assign({}, STATE, { playing: false }));
        backend.send("cm_state", { ui: { view: "rms" }, playing: false });
        assert.deepEqual(states.map((s) => [s.view, s.playing]), [["eq", true], ["eq", false], ["rms", false]]);
        // Settings not named again are kept.
        backend.send("cm_state", { playing: false });
        assert.equal(states.at(-1).target, "atsc");
    });

    await t.test("malformed state messages change nothing they do not name", () => {
        const backend = fakeBackend();
        const { engine, states } = engineOn(backend);
        for (const message of [null, 3, "x", []]) backend.send("cm_state", message);
        assert.equal(states.length, 0);
        backend.send("cm_state", JSON.parse('{"ui": {"__proto__": {"polluted": 1}, "view": 7}, "playing": 1}'));
        const state = engine.state();
        assert.equal(state.polluted, undefined);
        assert.equal({}.polluted, undefined);
        assert.deepEqual([state.view, state.playing], [7, true]);
    });

    await t.test("set() changes the local state at once, sends cm_set and fires onState", () => {
        const backend = fakeBackend();
        const { engine, states } = engineOn(backend);
        engine.set("view", "waterfall");
        assert.equal(engine.state().view, "waterfall");
        assert.equal(states.length, 1);
        assert.equal(states[0].view, "waterfall");
        assert.deepEqual(backend.invokes()[1], { name: "cm_set", params: ["view", "waterfall"], resultId: 1 });
        // state() hands out copies.
        engine.state().view = "rms";
        assert.equal(engine.state().view, "waterfall");
    });
});

test("frames", async (t) => {
    await t.test("are ignored until onFrame is set, then arrive normalised", () => {
        const backend = fakeBackend();
        const { engine, states } = engineOn(backend);
        backend.send("cm_frame", { I: -14, playing: true });
        assert.equal(states.length, 0, "an ignored frame does not touch the state");
        const frames = [];
        engine.onFrame = (frame) => frames.push(frame);
        backend.send("cm_frame", { I: NaN, lra: null });
        backend.send("cm_frame", null);
        assert.equal(frames.length, 1);
        assert.deepEqual([frames[0].I, frames[0].lra, frames[0].stereo], [null, null, true]);
    });

    await t.test("a change of play state reaches onState before the frame", () => {
        const backend = fakeBackend();
        const { engine } = engineOn(backend);
        const order = [];
        engine.onState = (state) => order.push(`state ${state.playing}`);
        engine.onFrame = (frame) => order.push(`frame ${frame.playing}`);
        backend.send("cm_frame", { playing: true });
        backend.send("cm_frame", { playing: true });
        backend.send("cm_frame", {});
        backend.send("cm_frame", { playing: false });
        assert.deepEqual(order, ["state true", "frame true", "frame true", "frame false", "state false", "frame false"]);
        assert.equal(engine.state().playing, false);
    });
});

test("calls and their completions", async (t) => {
    await t.test("each completion resolves its own call, in any order; stray ones are ignored", async () => {
        const backend = fakeBackend();
        const { engine } = engineOn(backend);
        const reset = engine.reset();
        const refused = engine.openUrl("mailto:someone");
        const opened = engine.openUrl("https://corvane.audio/master");
        assert.deepEqual(backend.invokes().slice(1), [
            { name: "cm_reset", params: [], resultId: 1 },
            { name: "cm_openUrl", params: ["mailto:someone"], resultId: 2 },
            { name: "cm_openUrl", params: ["https://corvane.audio/master"], resultId: 3 },
        ]);
        backend.complete(3, true);
        backend.complete(99, "stray");
        backend.send("__juce__complete", null);
        backend.complete(2, false);
        backend.complete(2, "again");
        backend.complete(1, true);
        assert.deepEqual(await Promise.all([reset, refused, opened]), [true, false, true]);
    });

    await t.test("engines on one bridge never share a call id", () => {
        const backend = fakeBackend();
        const Engine = E.engineClassFor(backend);
        const first = new Engine();
        const second = new Engine();
        first.reset();
        second.reset();
        const ids = backend.invokes().map((call) => call.resultId);
        assert.equal(new Set(ids).size, ids.length);
    });
});

test("loaded as a page script", async (t) => {
    const source = fs.readFileSync(ENGINE_FILE, "utf8");
    const load = (window) => {
        const lines = [];
        vm.runInNewContext(source, { window, console: { log: (line) => lines.push(line) }, Promise, Map, JSON, Object, Array });
        return lines;
    };

    await t.test("without the bridge: one console line and no engine", () => {
        const window = {};
        assert.deepEqual(load(window), ["[CorvaneMeter] JUCE backend missing"]);
        assert.equal(window.CorvaneMeterEngine, undefined);
        assert.equal(window.CorvaneNative, true);
    });

    await t.test("with the bridge: the global engine class, which asks for the state", () => {
        const backend = fakeBackend();
        const window = { __JUCE__: { backend } };
        assert.deepEqual(load(window), []);
        assert.equal(typeof window.CorvaneMeterEngine, "function");
        const engine = new window.CorvaneMeterEngine();
        assert.equal(engine.native, true);
        assert.equal(backend.invokes()[0].name, "cm_getState");
    });
});
