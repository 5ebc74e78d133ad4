"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const shimSource = fs.readFileSync(path.join(__dirname, "../../native/ui/backend-shim.js"), "utf8");

// Runs the shim in a fresh page whose EventSource and fetch are recorded.
function loadShim(window = {}) {
    const page = { sources: [], posts: [], errors: [] };

    class RecordingEventSource {
        constructor(url) {
            this.url = url;
            page.sources.push(this);
        }
    }

    const context = vm.createContext({
        window,
        EventSource: RecordingEventSource,
        fetch(url, options) {
            page.posts.push({ url, options });
            return Promise.resolve({ status: 204 });
        },
        console: { error: (...args) => page.errors.push(args) },
        JSON, // payloads then compare as plain objects of this realm
    });
    vm.runInContext(shimSource, context);

    page.backend = window.__JUCE__.backend;
    page.stream = page.sources[0];
    page.deliver = (data) => page.stream.onmessage({ data });
    return page;
}

test("page events wait for an open stream, then go out in order", () => {
    const page = loadShim();
    assert.equal(page.stream.url, "/__juce__/events");

    page.backend.emitEvent("__juce__invoke", { name: "ins_getState", params: [], resultId: 0 });
    page.backend.emitEvent("page_ready");
    assert.equal(page.posts.length, 0);

    page.stream.onopen();
    assert.deepEqual(page.posts.map((post) => JSON.parse(post.options.body)), [
        { eventId: "__juce__invoke", payload: { name: "ins_getState", params: [], resultId: 0 } },
        { eventId: "page_ready", payload: null },
    ]);
    for (const post of page.posts) {
        assert.equal(post.url, "/__juce__/emit");
        assert.equal(post.options.method, "POST");
        assert.equal(post.options.credentials, "same-origin");
    }

    // While the stream reconnects, events wait again.
    page.stream.onerror();
    page.backend.emitEvent("later", 1);
    assert.equal(page.posts.length, 2);
    page.stream.onopen();
    assert.deepEqual(JSON.parse(page.posts[2].options.body), { eventId: "later", payload: 1 });
});

test("native events reach the listeners of their name until removed", () => {
    const page = loadShim();
    const seen = [];
    const first = page.backend.addEventListener("ins_library", (payload) => seen.push(["first", payload]));
    page.backend.addEventListener("ins_library", () => { throw new Error("listener failed"); });
    page.backend.addEventListener("ins_library", (payload) => seen.push(["third", payload]));
    page.backend.addEventListener("ins_report", (payload) => seen.push(["report", payload]));

    page.deliver(JSON.stringify({ eventId: "ins_library", payload: { tracks: [] } }));
    assert.deepEqual(seen, [["first", { tracks: [] }], ["third", { tracks: [] }]]);
    assert.equal(page.errors.length, 1);

    page.backend.removeEventListener(first);
    page.deliver(JSON.stringify({ eventId: "ins_library", payload: 2 }));
    assert.deepEqual(seen.slice(2), [["third", 2]]);

    for (const garbage of ["not json", "null", "42", JSON.stringify({ payload: 1 })])
        assert.doesNotThrow(() => page.deliver(garbage));
    assert.equal(seen.length, 3);
});

test("an existing backend is left in place", () => {
    const existing = { emitEvent() {} };
    const page = loadShim({ __JUCE__: { backend: existing } });
    assert.equal(page.backend, existing);
    assert.equal(page.sources.length, 0);
});
