// window.__JUCE__.backend over the page host's two routes: events from native code
// arrive on the Server-Sent Events stream /__juce__/events, and the page's events go
// out as POST /__juce__/emit. The page host serves this script right before
// native-engine.js.
(function () {
    "use strict";

    var juce = window.__JUCE__ = window.__JUCE__ || {};
    if (juce.backend)
        return;

    var listeners = new Map(); // token -> { name, handler }
    var nextToken = 1;

    // Native code answers a call only on an open stream and keeps nothing for a page
    // that is not connected, so events go out once the stream is open.
    var waiting = [];
    var streamOpen = false;

    function send(body) {
        fetch("/__juce__/emit", {
            method: "POST",
            credentials: "same-origin",
            headers: { "Content-Type": "application/json" },
            body: body
        }).catch(function (error) {
            console.error("[CorvaneBridge] emit failed", error);
        });
    }

    function dispatch(message) {
        listeners.forEach(function (listener) {
            if (listener.name !== message.eventId)
                return;
            try {
                listener.handler(message.payload);
            } catch (error) {
                console.error(error);
            }
        });
    }

    var stream = new EventSource("/__juce__/events");

    stream.onopen = function () {
        streamOpen = true;
        var queued = waiting;
        waiting = [];
        queued.forEach(send);
    };

    stream.onerror = function () {
        // The EventSource reconnects by itself; until then events wait.
        streamOpen = false;
    };

    stream.onmessage = function (event) {
        var message;
        try {
            message = JSON.parse(event.data);
        } catch (error) {
            return;
        }
        if (message && typeof message.eventId === "string")
            dispatch(message);
    };

    juce.backend = {
        addEventListener: function (name, handler) {
            var token = nextToken++;
            listeners.set(token, { name: name, handler: handler });
            return token;
        },

        removeEventListener: function (token) {
            listeners.delete(token);
        },

        emitEvent: function (name, payload) {
            var body = JSON.stringify({ eventId: name, payload: payload === undefined ? null : payload });
            if (streamOpen)
                send(body);
            else
                waiting.push(body);
        }
    };
})();
