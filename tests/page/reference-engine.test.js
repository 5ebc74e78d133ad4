"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const ENGINE_FILE = path.join(__dirname, "../../native/ui/reference/native-engine.js");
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
        last() { return this.invokes().at(-1); },
        complete(id, result) { this.send("__juce__complete", { promiseId: id, result }); },
    };
}

// An engine on a fake backend and a clock the test moves.
function engineOn(backend) {
    const clock = { now: 1000 };
    const Engine = E.engineClassFor(backend, () => clock.now);
    const engine = new Engine();
    const states = [];
    let ended = 0;
    engine.onState = (state) => states.push(state);
    engine.onEnded = () => { ended += 1; };
    return { engine, states, clock, ended: () => ended };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

const WAVEFORM = Array.from({ length: 2048 }, (_, i) => (i % 2 ? 0.5 : -0.5));

const FULL_STATE = {
    playing: true, position: 12.5, timeline: true, offsetMs: -12.5, duration: 243.6, active: "B", levelMatch: true, trimDb: -1.5, mode: "dim", smoothing: 0.8,
    canControlTransport: true, trackName: "Master Bus", lufsA: -11.2, peakA: null, hasB: true, refName: "Midnight City.wav",
    refPath: "/music/Midnight City.wav", lufsB: -8.9, truePeakB: -0.4, bandsB: { low: 12.5, mid: 1.3, high: -5 }, widthB: 58,
    waveformB: WAVEFORM, gains: { A: 0, B: -3.8, matchA: 0, matchB: -2.3, target: -11.2, waiting: false }, ui: { view: "both", compare: true },
    ended: false,
};

test("state normalisation", async (t) => {
    await t.test("defaults when the state is missing or empty", () => {
        for (const message of [null, undefined, {}, 3, "x", []]) {
            const s = E.normaliseState(message);
            assert.deepEqual(
                [s.playing, s.position, s.duration, s.active, s.levelMatch, s.trimDb, s.mode, s.smoothing, s.canControlTransport],
                [false, 0, 0, "A", false, 0, "stereo", 0.5, false], String(message));
            assert.equal(s.hostMix.title, "Your Mix");
            assert.ok(Number.isNaN(s.hostMix.analysis.lufs) && Number.isNaN(s.hostMix.analysis.truePeakDb));
            assert.deepEqual([s.hostMix.analysis.bands, s.hostMix.analysis.width, s.hostMix.analysis.waveform], [null, 0, null]);
            assert.deepEqual(s.sourceB, { name: "", present: false, analysis: null });
            assert.deepEqual(s.gains, { A: 0, B: 0, matchA: 0, matchB: 0, target: null, waiting: false });
            assert.deepEqual([s.refPath, s.ui, s.ended, s.timeline, s.offsetMs, s.unavailable], ["", null, false, false, 0, null]);
        }
    });

    await t.test("a reference that could not be restored: named, with why; anything less is none", () => {
        assert.deepEqual(E.normaliseState({ unavailable: { path: "/m/gone.wav", name: "gone.wav", reason: "not found" } }).unavailable,
                         { path: "/m/gone.wav", name: "gone.wav", reason: "not found" });
        assert.deepEqual(E.normaliseState({ unavailable: { path: "/m/x.wav" } }).unavailable,
                         { path: "/m/x.wav", name: "/m/x.wav", reason: "" });
        for (const unavailable of [null, "gone.wav", { path: "" }, { path: 3 }, []]) {
            assert.equal(E.normaliseState({ unavailable }).unavailable, null, JSON.stringify(unavailable));
        }
    });

    await t.test("a full state report", () => {
        const s = E.normaliseState(FULL_STATE);
        assert.deepEqual(
            [s.playing, s.position, s.duration, s.active, s.levelMatch, s.trimDb, s.mode, s.smoothing, s.canControlTransport],
            [true, 12.5, 243.6, "B", true, -1.5, "dim", 0.8, true]);
        assert.equal(s.hostMix.title, "Master Bus");
        assert.equal(s.hostMix.analysis.lufs, -11.2);
        assert.equal(s.sourceB.name, "Midnight City.wav");
        const b = s.sourceB.analysis;
        assert.deepEqual([b.lufs, b.truePeakDb, b.bands, b.width, b.duration], [-8.9, -0.4, { low: 12.5, mid: 1.3, high: -5 }, 58, 243.6]);
        assert.ok(b.waveform instanceof Float32Array && b.waveform.length === 2048 && b.waveform[1] === 0.5);
        assert.deepEqual(s.gains, FULL_STATE.gains);
        assert.deepEqual([s.timeline, s.offsetMs], [true, -12.5]);
        assert.deepEqual([s.refPath, s.ui], ["/music/Midnight City.wav", { view: "both", compare: true }]);
    });

    await t.test("missing, null, wrong-typed and non-finite values fall back, never NaN where a number is drawn", () => {
        const s = E.normaliseState({
            playing: "true", position: "12", duration: -3, active: "b", levelMatch: 1, trimDb: NaN, mode: "loud", smoothing: 7,
            trackName: "", lufsA: null, hasB: true, refName: 4, refPath: null, lufsB: null, truePeakB: "x", bandsB: { low: 1, mid: null },
            widthB: undefined, waveformB: [0.1, 0.2, 0.3], gains: { A: "2", matchB: Infinity }, ui: { view: "3d", compare: "yes" },
        });
        assert.deepEqual([s.playing, s.position, s.duration, s.active, s.levelMatch, s.trimDb, s.mode, s.smoothing],
                         [false, 0, 0, "A", false, 0, "stereo", 1]);
        assert.equal(s.hostMix.title, "Your Mix");
        assert.deepEqual([s.sourceB.name, s.sourceB.present, s.refPath], ["", true, ""]);
        const b = s.sourceB.analysis;
        assert.ok(Number.isNaN(b.lufs) && Number.isNaN(b.truePeakDb) && Number.isNaN(b.width));
        assert.ok(Number.isNaN(b.bands.mid) && Number.isNaN(b.bands.high) && b.bands.low === 1);
        assert.equal(b.waveform, null, "an odd-length overview is not drawn");
        assert.deepEqual(s.gains, { A: 0, B: 0, matchA: 0, matchB: 0, target: null, waiting: false });
        assert.deepEqual(s.ui, { view: null, compare: null });
        // Without gains the trim still reaches B.
        assert.equal(E.normaliseState({ trimDb: -2 }).gains.B, -2);
        for (const waveformB of ["x", { length: 2 }, [0, "1"], [0, NaN], []]) {
            assert.equal(E.normaliseState({ hasB: true, waveformB }).sourceB.analysis.waveform, null, JSON.stringify(waveformB));
        }
        assert.equal(E.normaliseState({ hasB: false, lufsB: -9 }).sourceB.analysis, null);
    });
});

test("frame normalisation", () => {
    const fft = Array.from({ length: 512 }, (_, i) => -40 - i / 10);
    const f = E.normaliseFrame({ fft, binHz: 46.875, peakL: 0.5, peakR: 0.25, width: 42, bands: { low: 1, mid: 2, high: 3 }, silent: false });
    assert.ok(f.fft instanceof Float32Array && f.fft.length === 512);
    assert.deepEqual([f.binHz, f.peakL, f.peakR, f.width, f.bands, f.silent], [46.875, 0.5, 0.25, 42, { low: 1, mid: 2, high: 3 }, false]);

    const bad = E.normaliseFrame({ fft: new Array(512).fill("x"), binHz: -1, peakL: "1", peakR: -0.5, width: null, bands: 7, silent: 1 });
    assert.deepEqual([bad.fft, bad.binHz, bad.peakL, bad.peakR, bad.bands, bad.silent], [null, 0, 0, 0, null, false]);
    assert.ok(Number.isNaN(bad.width));
    assert.equal(E.normaliseFrame({ fft: [-40, -50] }).fft, null, "a short spectrum is not drawn");
    assert.equal(E.normaliseFrame({ fft: new Array(512).fill(-40).fill(null, 100, 101) }).fft, null);
    for (const frame of [null, undefined, 5, "x", []]) assert.equal(E.normaliseFrame(frame), null);
    assert.deepEqual(E.normaliseFrames({ A: null }), { A: null, B: null });
    assert.deepEqual(E.normaliseFrames("x"), { A: null, B: null });
});

test("the engine over the bridge", async (t) => {
    await t.test("asks for the state, applies the answer and every report, and calls onEnded once per ended report", async () => {
        const backend = fakeBackend();
        const { engine, states, ended } = engineOn(backend);
        assert.deepEqual(backend.invokes(), [{ name: "cr_getState", params: [], resultId: 0 }]);
        assert.deepEqual(engine.state(), { playing: false, position: 0, duration: 0, active: "A", hasA: true, hasB: false,
                                           gains: { A: 0, B: 0, matchA: 0, matchB: 0, target: null, waiting: false }, ui: null });
        backend.complete(0, FULL_STATE);
        await settle();
        assert.equal(states.length, 1);
        assert.deepEqual(states[0], { playing: true, position: 12.5, duration: 243.6, active: "B", hasA: true, hasB: true,
                                      gains: FULL_STATE.gains, ui: { view: "both", compare: true } });
        assert.deepEqual([engine.has("A"), engine.has("B"), engine.hasAudio()], [true, true, true]);

        // An unchanged overview stays the same array from report to report; a new one replaces it.
        const overview = engine.sourceB.analysis.waveform;
        backend.send("cr_state", JSON.parse(JSON.stringify(FULL_STATE)));
        assert.equal(engine.sourceB.analysis.waveform, overview);
        backend.send("cr_state", Object.assign({}, FULL_STATE, { waveformB: WAVEFORM.map((v) => v / 2) }));
        assert.notEqual(engine.sourceB.analysis.waveform, overview);
        assert.equal(engine.sourceB.analysis.waveform[1], 0.25);

        const count = states.length;
        for (const message of [null, 7, "x", []]) backend.send("cr_state", message);
        assert.equal(states.length, count, "malformed reports are ignored");
        backend.send("cr_state", Object.assign({}, FULL_STATE, { playing: false, ended: true }));
        backend.send("cr_state", Object.assign({}, FULL_STATE, { playing: false }));
        assert.deepEqual([states.length - count, ended()], [2, 1]);
        assert.equal(engine.playing, false);
    });

    await t.test("frames are stored normalised; gains() and state() hand out copies", () => {
        const backend = fakeBackend();
        const { engine } = engineOn(backend);
        backend.send("cr_frames", { A: { fft: new Array(512).fill(-50), binHz: 46.875, peakL: 0.1, peakR: 0.2 }, B: null });
        assert.equal(engine.frame("A").peakR, 0.2);
        assert.equal(engine.frame("B"), null);
        backend.send("cr_frames", null);
        assert.equal(engine.frame("A"), null);
        engine.gains().A = 99;
        assert.equal(engine.gains().A, 0);
    });

    await t.test("calls send their parameters in the parameter's own units", () => {
        const backend = fakeBackend();
        const { engine } = engineOn(backend);
        const sent = (action) => { action(); return backend.last(); };
        for (const [action, name, params] of [
            [() => engine.setMode("mono"), "cr_setParam", ["mode", 1]],
            [() => engine.setMode("dim"), "cr_setParam", ["mode", 2]],
            [() => engine.setMode("stereo"), "cr_setParam", ["mode", 0]],
            [() => engine.setLevelMatch(true), "cr_setParam", ["levelMatch", 1]],
            [() => engine.setLevelMatch(false), "cr_setParam", ["levelMatch", 0]],
            [() => engine.setTrimDb(-3.5), "cr_setParam", ["trim", -3.5]],
            [() => engine.setSmoothing(0.25), "cr_setParam", ["smoothing", 0.25]],
            [() => engine.setSmoothing(4), "cr_setParam", ["smoothing", 1]],
            [() => engine.setUiState("compare", true), "cr_setUi", ["compare", true]],
            [() => engine.seek(-4), "cr_seek", [0]],
            [() => engine.seek(NaN), "cr_seek", [0]],
            [() => engine.seek(61.5), "cr_seek", [61.5]],
            [() => engine.play(), "cr_transport", [true]],
            [() => engine.toggle(), "cr_transport", [true]],
            [() => engine.pause(), "cr_transport", [false]],
            [() => engine.assign("B", { path: "/a.wav" }), "cr_assignReference", ["/a.wav"]],
            [() => engine.clear("B"), "cr_assignReference", [""]],
            [() => engine.openUrl("https://corvane.audio/"), "cr_openUrl", ["https://corvane.audio/"]],
            [() => engine.resetLoudness(), "cr_resetLoudness", []],
            [() => engine.setOffset(-250.5), "cr_setOffset", [-250.5]],
            [() => engine.setOffset("x"), "cr_setOffset", [-250.5]],
        ]) {
            const call = sent(action);
            assert.deepEqual([call.name, call.params], [name, params], `${name} ${JSON.stringify(params)}`);
        }
        const before = backend.invokes().length;
        engine.assign("A", { path: "/a.wav" });
        assert.equal(backend.invokes().length, before, "A is the host's input: nothing to assign");
    });

    await t.test("setSource sends only a change, and outlasts reports built before the change", () => {
        const backend = fakeBackend();
        const { engine, clock } = engineOn(backend);
        const sourceCalls = () => backend.invokes().filter((c) => c.name === "cr_setParam").map((c) => c.params);
        engine.setSource("A");
        assert.deepEqual(sourceCalls(), []);
        engine.setSource("B");
        engine.setSource("B");
        assert.deepEqual(sourceCalls(), [["source", 1]]);
        assert.equal(engine.active, "B");
        // A report from before the change does not flip the page back ...
        backend.send("cr_state", { active: "A" });
        assert.equal(engine.active, "B");
        // ... but once the plug-in agrees, or the hold has passed, reports rule again.
        backend.send("cr_state", { active: "B" });
        backend.send("cr_state", { active: "A" });
        assert.equal(engine.active, "A");
        engine.setSource("B");
        clock.now += E.LOCAL_HOLD_MS + 1;
        backend.send("cr_state", { active: "A" });
        assert.equal(engine.active, "A");
        assert.deepEqual(sourceCalls(), [["source", 1], ["source", 1]]);
    });

    await t.test("completions resolve their own calls in any order; stray ones are ignored", async () => {
        const backend = fakeBackend();
        const { engine } = engineOn(backend);
        const first = engine.openUrl("mailto:someone");
        const second = engine.openUrl("https://corvane.audio/master");
        const [idFirst, idSecond] = backend.invokes().slice(1).map((c) => c.resultId);
        assert.notEqual(idFirst, idSecond);
        backend.complete(idSecond, true);
        backend.complete(99, "stray");
        backend.send("__juce__complete", null);
        backend.complete(idFirst, false);
        backend.complete(idFirst, "again");
        assert.deepEqual(await Promise.all([first, second]), [false, true]);
    });
});

test("load", async (t) => {
    // Starts a load and answers it; returns the outcome and the progress reports.
    async function load(answer, file = null, slot = "B") {
        const backend = fakeBackend();
        const { engine } = engineOn(backend);
        const progress = [];
        const promise = engine.load(file, (p, stage) => progress.push([p, stage]), slot);
        const call = backend.last();
        if (call && call.name === "cr_loadReference") backend.complete(call.resultId, answer);
        const outcome = await promise.then((entry) => ({ entry }), (error) => ({ error }));
        return Object.assign(outcome, { progress, call });
    }

    await t.test("slot A is the host's input", async () => {
        const { error, call } = await load(null, null, "A");
        assert.equal(error.message, "Your Mix is the host input in the plugin");
        assert.equal(call.name, "cr_getState", "nothing is asked of the plug-in");
    });

    await t.test("no file opens the dialog; a path is loaded directly", async () => {
        assert.deepEqual((await load({ ok: false, cancelled: true, error: "" })).call.params, [""]);
        assert.deepEqual((await load({ ok: false, cancelled: true, error: "" }, { path: "/a.wav" })).call.params, ["/a.wav"]);
        assert.deepEqual((await load({ ok: false, cancelled: true, error: "" }, "/b.wav")).call.params, ["/b.wav"]);
    });

    await t.test("a cancelled dialog or no answer fails as cancelled; a failed load carries its error", async () => {
        for (const [answer, message, cancelled] of [
            [{ ok: false, cancelled: true, error: "" }, "cancelled", true],
            [null, "cancelled", true],
            ["x", "cancelled", true],
            [{ ok: false, cancelled: false, error: "Unsupported or unreadable file" }, "Unsupported or unreadable file", false],
            [{ ok: false, cancelled: false, error: "" }, "cancelled", false],
        ]) {
            const { error, progress } = await load(answer);
            assert.deepEqual([error.message, error.cancelled], [message, cancelled], JSON.stringify(answer));
            assert.deepEqual(progress, [[0.05, "Choose a file"]]);
        }
    });

    await t.test("a loaded reference becomes an entry with its analysis", async () => {
        const { entry, progress } = await load({
            ok: true, cancelled: false, error: "", id: 123, path: "/music/Blue Hour.flac", name: "Blue Hour.flac", duration: 187.2,
            lufs: null, truePeakDb: -1.1, bands: null, width: 44, waveform: WAVEFORM,
        });
        assert.deepEqual(progress, [[0.05, "Choose a file"], [1, "Done"]]);
        assert.deepEqual([entry.path, entry.name, entry.duration, entry.endsEarly], ["/music/Blue Hour.flac", "Blue Hour.flac", 187.2, false]);
        const a = entry.analysis;
        assert.ok(Number.isNaN(a.lufs), "a reference too short for loudness reads NaN, shown as --");
        assert.deepEqual([a.truePeakDb, a.bands, a.width, a.duration, a.waveform.length], [-1.1, null, 44, 187.2, 2048]);
        const cut = await load({ ok: true, endsEarly: true, path: "/m/cut.wav", name: "cut.wav", duration: 10 });
        assert.equal(cut.entry.endsEarly, true);
    });
});

test("loaded as a page script", async (t) => {
    const source = fs.readFileSync(ENGINE_FILE, "utf8");
    const run = (window) => {
        const lines = [];
        vm.runInNewContext(source, { window, console: { log: (line) => lines.push(line) }, Promise, Map, Date, Float32Array,
                                     Object, Array, Math, Number, isFinite });
        return lines;
    };

    await t.test("without the bridge: one console line and no engine", () => {
        const window = {};
        assert.deepEqual(run(window), ["[CorvaneReference] JUCE backend missing"]);
        assert.equal(window.CRAudioEngine, undefined);
        assert.equal(window.CorvaneNative, true);
    });

    await t.test("with the bridge: CRAudioEngine with the engine class, which asks for the state", () => {
        const backend = fakeBackend();
        const window = { __JUCE__: { backend } };
        assert.deepEqual(run(window), []);
        assert.equal(window.CRAudioEngine.FFT_SIZE, 4096);
        const engine = new window.CRAudioEngine.ReferenceEngine();
        assert.equal(typeof engine.load, "function");
        assert.equal(backend.invokes()[0].name, "cr_getState");
    });
});
