"use strict";
// One browser session against a page's real native side (the Inspect page by default, or
// { page: "meter" } or { page: "reference" }): writes WAV fixtures into a temporary
// folder, starts the page's harness (its path in the environment variable
// CORVANE_INSPECT_HARNESS, CORVANE_METER_HARNESS or CORVANE_REFERENCE_HARNESS), opens its page in Debian's Chromium under Playwright
// (CORVANE_CHROMIUM names another executable) and drives both. Unless ALSA_CONFIG_PATH
// is set, the Inspect harness plays to ALSA's null device from tests/alsa.
//
//   const { openSession } = require("./session");
//   const session = await openSession({
//     viewport: { width: 1280, height: 800 },
//     fixtures: { "tone.wav": { channels: 2, seconds: 1 }, "hiss.wav": { signal: "noise", channels: 1 } },
//   });
//   await session.send(`add ${session.files["tone.wav"]}`);
//   await session.waitForEvent("ins_library", (library) => library.tracks.length === 1);
//   await session.waitForCall("ins_getState");
//   await session.close();
//
// The page is ready when openSession resolves: its event stream is open (one native call
// has completed through it), so nothing the harness emits afterwards is
// lost. Every wait has a timeout and fails with what was seen instead; a failed open
// takes the harness and the browser down with it.

const assert = require("node:assert/strict");
const { spawn, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");

const CHROMIUM = "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Playback needs an output device: without one configured, ALSA's null PCM from the tests.
const NULL_ALSA_CONFIG = path.join(__dirname, "..", "..", "alsa", "null.conf");

// The pages and their harnesses: the environment variable naming the harness, the events
// recorded from the start of every session, and the call whose answer shows that the
// page's event stream is open. The meter's 30 frames a second are not recorded.
const PAGES = {
  inspect: {
    harnessVariable: "CORVANE_INSPECT_HARNESS",
    events: ["ins_library", "ins_transport", "ins_progress", "ins_report", "ins_error", "ins_drag"],
    ready: ["harness_burst", [0]],
  },
  meter: {
    harnessVariable: "CORVANE_METER_HARNESS",
    events: ["cm_state"],
    ready: ["cm_getState", []],
  },
  reference: {
    harnessVariable: "CORVANE_REFERENCE_HARNESS",
    events: [],
    ready: ["cr_getState", []],
  },
};

const DEFAULT_TIMEOUT_MS = 15000;

// ---------------------------------------------------------------------------------------
// WAV fixtures

// Deterministic uniform noise in [-1, 1).
function noiseSource(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 2147483648 - 1;
  };
}

// A 16-bit PCM WAV file's bytes. signal: "sine" (the same in every channel) or "noise"
// (independent per channel); amplitude is linear full scale.
function wavBytes({
  channels = 2,
  seconds = 1,
  sampleRate = 44100,
  signal = "sine",
  frequency = 440,
  amplitude = 0.5,
  seed = 1,
} = {}) {
  if (channels !== 1 && channels !== 2) throw new Error(`a fixture has 1 or 2 channels, not ${channels}`);
  if (signal !== "sine" && signal !== "noise") throw new Error(`unknown fixture signal "${signal}"`);

  const frames = Math.round(seconds * sampleRate);
  const dataBytes = frames * channels * 2;
  const bytes = Buffer.alloc(44 + dataBytes);

  bytes.write("RIFF", 0, "ascii");
  bytes.writeUInt32LE(36 + dataBytes, 4);
  bytes.write("WAVE", 8, "ascii");
  bytes.write("fmt ", 12, "ascii");
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20); // PCM
  bytes.writeUInt16LE(channels, 22);
  bytes.writeUInt32LE(sampleRate, 24);
  bytes.writeUInt32LE(sampleRate * channels * 2, 28);
  bytes.writeUInt16LE(channels * 2, 32);
  bytes.writeUInt16LE(16, 34);
  bytes.write("data", 36, "ascii");
  bytes.writeUInt32LE(dataBytes, 40);

  const noise = noiseSource(seed);
  let offset = 44;
  for (let frame = 0; frame < frames; ++frame) {
    const sine = Math.sin((2 * Math.PI * frequency * frame) / sampleRate);
    for (let channel = 0; channel < channels; ++channel) {
      const value = amplitude * (signal === "sine" ? sine : noise());
      bytes.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(value * 32767))), offset);
      offset += 2;
    }
  }
  return bytes;
}

function writeWav(file, options) {
  fs.writeFileSync(file, wavBytes(options));
  return file;
}

// Encoded fixtures (ffmpeg): seconds of stereo pink noise over a tone at a level (linear
// amplitude of each), raised by gainDb, in the format the file's extension names (WAV,
// FLAC, Ogg Vorbis, Opus, MP3).
function makeTrack(file, { seconds = 4, level = 0.25, tone = 220, seed = 1, gainDb = 0 } = {}) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const codecs = { ".ogg": ["-c:a", "libvorbis"], ".opus": ["-c:a", "libopus"], ".flac": ["-c:a", "flac"], ".mp3": ["-c:a", "libmp3lame"] };
  const run = spawnSync("ffmpeg", [
    "-v", "error", "-y",
    "-f", "lavfi", "-i", `anoisesrc=d=${seconds}:c=pink:a=${level}:seed=${seed}`,
    "-f", "lavfi", "-i", `sine=f=${tone}:d=${seconds}`,
    "-filter_complex", `[1]volume=${level}[t];[0][t]amix=inputs=2:normalize=0,volume=${gainDb}dB,aformat=channel_layouts=stereo`,
    "-ar", "48000", ...(codecs[path.extname(file)] || []), file,
  ], { encoding: "utf8" });
  if (run.status !== 0) throw new Error(`ffmpeg could not make ${file}: ${run.stderr || run.error}`);
  return file;
}

// ---------------------------------------------------------------------------------------
// The harness process

function describeCalls(calls) {
  if (calls.length === 0) return "none";
  const names = calls.slice(-20).map((call) => call.name);
  return (calls.length > 20 ? "… " : "") + names.join(", ");
}

class Harness {
  constructor(executable, env) {
    this.calls = [];
    this.stderr = "";
    this.exited = null; // { code, signal } once it has ended
    this.acks = []; // pending send() answers, in command order
    this.waiters = new Set(); // functions run on every call line and on exit

    this.process = spawn(executable, [], { stdio: ["pipe", "pipe", "pipe"], env });
    this.process.stdin.on("error", () => {}); // a harness that died is reported by its exit
    this.process.stderr.on("data", (chunk) => {
      this.stderr = (this.stderr + chunk.toString()).slice(-4000);
    });

    this.url = new Promise((resolve, reject) => {
      this.urlResolve = resolve;
      this.urlReject = reject;
    });
    this.url.catch(() => {}); // an end after the url was read is reported elsewhere

    this.ended = new Promise((resolve) => {
      this.process.on("error", (error) => {
        this.exited = { error };
        this.fail(`could not start the page harness (${executable}): ${error.message}`);
        resolve();
      });
      this.process.on("exit", (code, signal) => {
        this.exited = { code, signal };
        this.fail(`the page harness ended (code ${code}, signal ${signal})${this.stderrTail()}`);
        resolve();
      });
    });

    readline.createInterface({ input: this.process.stdout }).on("line", (line) => this.take(line));
  }

  stderrTail() {
    const text = this.stderr.trim();
    return text ? `; its stderr ends with:\n${text.slice(-1500)}` : "";
  }

  take(line) {
    if (line.startsWith("url ")) {
      this.urlResolve(line.slice(4));
    } else if (line.startsWith("call ")) {
      let call;
      try {
        call = JSON.parse(line.slice(5));
      } catch (error) {
        call = { name: null, params: [], unparsed: line };
      }
      this.calls.push(call);
      for (const waiter of [...this.waiters]) waiter();
    } else if (line.startsWith("ok ") || line.startsWith("error ")) {
      const ack = this.acks.shift();
      if (ack) {
        clearTimeout(ack.timer);
        // "ok <command>[ <value>]": the command's value, if it gives one.
        if (line.startsWith("ok ")) ack.resolve(line.slice(3).split(" ").slice(1).join(" "));
        else ack.reject(new Error(`harness refused "${ack.command}": ${line.slice(6)}`));
      }
    }
  }

  fail(message) {
    this.urlReject(new Error(message));
    for (const ack of this.acks.splice(0)) {
      clearTimeout(ack.timer);
      ack.reject(new Error(`"${ack.command}" got no answer: ${message}`));
    }
    for (const waiter of [...this.waiters]) waiter(message);
  }

  send(command, timeout = DEFAULT_TIMEOUT_MS) {
    if (/[\r\n]/.test(command)) return Promise.reject(new Error("a harness command is one line"));
    if (this.exited) return Promise.reject(new Error(`cannot send "${command}": the page harness has ended`));

    return new Promise((resolve, reject) => {
      const ack = { command, resolve, reject };
      ack.timer = setTimeout(() => {
        this.acks.splice(this.acks.indexOf(ack), 1);
        reject(new Error(`the page harness did not answer "${command}" within ${timeout} ms`));
      }, timeout);
      this.acks.push(ack);
      this.process.stdin.write(command + "\n");
    });
  }

  waitForCall(name, predicate = () => true, timeout = DEFAULT_TIMEOUT_MS) {
    const find = () => this.calls.find((call) => call.name === name && predicate(call));
    const found = find();
    if (found) return Promise.resolve(found);
    if (this.exited) return Promise.reject(new Error(`no call of ${name}: the page harness has ended`));

    return new Promise((resolve, reject) => {
      const done = (error, call) => {
        clearTimeout(timer);
        this.waiters.delete(waiter);
        if (error) reject(error);
        else resolve(call);
      };
      const waiter = (endedMessage) => {
        if (endedMessage) return done(new Error(`no call of ${name}: ${endedMessage}`));
        const call = find();
        if (call) done(null, call);
      };
      const timer = setTimeout(() => {
        done(new Error(`no matching call of ${name} within ${timeout} ms; calls seen: ${describeCalls(this.calls)}`));
      }, timeout);
      this.waiters.add(waiter);
    });
  }

  // Asks it to quit, closes its stdin and kills it if it has not ended in time.
  async stop(timeout = 5000) {
    if (this.exited) return;
    this.process.stdin.end("quit\n");
    let timer;
    const late = new Promise((resolve) => {
      timer = setTimeout(resolve, timeout, "late");
    });
    if ((await Promise.race([this.ended, late])) === "late") {
      this.process.kill("SIGKILL");
      await this.ended;
    }
    clearTimeout(timer);
  }
}

// ---------------------------------------------------------------------------------------
// In the page

// Runs in the page: one native function call through window.__JUCE__.backend, with a
// result id of its own so that the page's own calls never take its answer.
function invokeInPage([name, params, timeout]) {
  return new Promise((resolve, reject) => {
    const backend = window.__JUCE__ && window.__JUCE__.backend;
    if (!backend) {
      reject(new Error("window.__JUCE__.backend is missing"));
      return;
    }
    const resultId = `session-${Date.now()}-${Math.random().toString(36).slice(2)}`;
    const timer = setTimeout(() => {
      backend.removeEventListener(token);
      reject(new Error(`${name} did not complete within ${timeout} ms`));
    }, timeout);
    const token = backend.addEventListener("__juce__complete", (message) => {
      if (!message || message.promiseId !== resultId) return;
      clearTimeout(timer);
      backend.removeEventListener(token);
      resolve(message.result);
    });
    backend.emitEvent("__juce__invoke", { name, params, resultId });
  });
}

// Runs in the page: keeps every payload of the named events in window.__sessionEvents.
function recordInPage(names) {
  const backend = window.__JUCE__ && window.__JUCE__.backend;
  if (!backend) throw new Error("window.__JUCE__.backend is missing");
  const record = (window.__sessionEvents = window.__sessionEvents || { names: [], events: [] });
  for (const name of names) {
    if (record.names.includes(name)) continue;
    record.names.push(name);
    backend.addEventListener(name, (payload) => record.events.push({ name, payload }));
  }
}

// ---------------------------------------------------------------------------------------
// Sessions

async function openSession({
  page = "inspect",
  viewport = { width: 1280, height: 800 },
  fixtures = {},
  events = [],
  timeout = DEFAULT_TIMEOUT_MS,
} = {}) {
  const kind = PAGES[page];
  if (!kind) throw new Error(`unknown page "${page}"`);
  const executable = process.env[kind.harnessVariable];
  if (!executable) {
    throw new Error(`${kind.harnessVariable} is not set: point it at the ${page} page harness in the build tree`);
  }
  if (!fs.existsSync(executable)) {
    throw new Error(`${kind.harnessVariable} names no file: ${executable}`);
  }

  const session = new Session();
  try {
    session.dir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-page-"));
    for (const [name, options] of Object.entries(fixtures)) session.writeWav(name, options);

    const env = { ...process.env, ALSA_CONFIG_PATH: process.env.ALSA_CONFIG_PATH || NULL_ALSA_CONFIG };
    session.harness = new Harness(executable, env);
    process.on("exit", session.killOnExit);

    let timer;
    const url = await Promise.race([
      session.harness.url,
      new Promise((resolve, reject) => {
        timer = setTimeout(() => {
          reject(new Error(`the page harness printed no url within ${timeout} ms${session.harness.stderrTail()}`));
        }, timeout);
      }),
    ]).finally(() => clearTimeout(timer));

    const { chromium } = require("playwright-core");
    session.browser = await chromium.launch({
      executablePath: process.env.CORVANE_CHROMIUM || CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      timeout,
    });
    const context = await session.browser.newContext({ viewport });
    session.page = await context.newPage();
    session.page.setDefaultTimeout(timeout);
    session.page.on("pageerror", (error) => session.pageErrors.push(error));
    // Errors a page catches and logs (a throwing event handler, say) count as well.
    session.page.on("console", (message) => {
      if (message.type() === "error") session.pageErrors.push(message.text());
    });

    await session.page.goto(url, { waitUntil: "load", timeout });
    await session.invoke(kind.ready[0], kind.ready[1], timeout);
    await session.recordEvents([...kind.events, ...events]);
    return session;
  } catch (error) {
    await session.close();
    error.message = `opening the page session failed: ${error.message}`;
    throw error;
  }
}

class Session {
  constructor() {
    this.dir = null;
    this.files = {}; // fixture name -> absolute path
    this.harness = null;
    this.browser = null;
    this.page = null;
    this.pageErrors = []; // uncaught exceptions and console errors
    this.closed = false;
    this.killOnExit = () => {
      if (this.harness && !this.harness.exited) this.harness.process.kill("SIGKILL");
    };
  }

  // The harness's log of native function calls, parsed: [{ name, params }].
  get calls() {
    return this.harness ? this.harness.calls : [];
  }

  writeWav(name, options) {
    if (path.basename(name) !== name) throw new Error(`a fixture name is a plain file name, not ${name}`);
    this.files[name] = writeWav(path.join(this.dir, name), options);
    return this.files[name];
  }

  // Resolves once the harness has run the command, with the value it gives (often "");
  // rejects with its refusal.
  send(command, timeout) {
    return this.harness.send(command, timeout);
  }

  // The first call of `name` (already logged or still to come) that predicate accepts.
  waitForCall(name, predicate, timeout) {
    return this.harness.waitForCall(name, predicate, timeout);
  }

  // Calls a native function from the page and resolves with its result.
  invoke(name, params = [], timeout = DEFAULT_TIMEOUT_MS) {
    return this.page.evaluate(invokeInPage, [name, params, timeout]);
  }

  recordEvents(names) {
    return this.page.evaluate(recordInPage, names);
  }

  // Recorded payloads of one event (see recordEvents), oldest first.
  async events(name) {
    const all = await this.page.evaluate(() => (window.__sessionEvents ? window.__sessionEvents.events : []));
    return all.filter((event) => event.name === name).map((event) => event.payload);
  }

  // The first recorded payload of `name` that predicate accepts, polled until timeout.
  async waitForEvent(name, predicate = () => true, timeout = DEFAULT_TIMEOUT_MS) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const payloads = await this.events(name);
      const found = payloads.find(predicate);
      if (found !== undefined) return found;
      if (Date.now() > deadline) {
        const last = payloads.length ? JSON.stringify(payloads[payloads.length - 1]).slice(0, 500) : "none";
        throw new Error(`no matching ${name} event within ${timeout} ms (${payloads.length} seen; last: ${last})`);
      }
      if (this.harness.exited) throw new Error(`no matching ${name} event: the page harness has ended${this.harness.stderrTail()}`);
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  }

  async close() {
    if (this.closed) return;
    this.closed = true;
    try {
      if (this.browser) await this.browser.close();
    } catch (error) {
      // The browser has gone already.
    }
    if (this.harness) await this.harness.stop();
    process.removeListener("exit", this.killOnExit);
    if (this.dir) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// Runs body with a fresh session and closes it; the page must not have thrown meanwhile.
async function withSession(options, body) {
  const session = await openSession(options);
  try {
    await body(session);
    assert.deepEqual(session.pageErrors.map(String), [], "the page threw");
  } finally {
    await session.close();
  }
}

module.exports = { openSession, withSession, writeWav, wavBytes, makeTrack, CHROMIUM, CHROMIUM_ARGS };
