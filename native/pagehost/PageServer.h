#pragma once

#include "pagehost/Bridge.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace pagehost
{
// Serves one page host's page on 127.0.0.1 (a port the system picks) and carries its
// bridge:
//   GET  /?key=KEY         spends the one-time start key: sets the session cookie (a
//                          secret of its own) and redirects to "/"
//   GET  /__juce__/events  Server-Sent Events, one {eventId, payload} per "data:" line
//   POST /__juce__/emit    {eventId, payload}; "__juce__invoke" calls a native function
//   GET  anything else     the resource provider's answer, 404 when it has none
// Every request needs the session cookie, this server's Host and, when it names one,
// this server's Origin; a refused request's connection is closed, and connections that
// have not sent a whole request wait off the request threads (GatedServer), so other
// local programs cannot stall the page. The provider and the native functions run on
// the message thread; create, stop and destroy the server there too.
class PageServer
{
public:
    // Functions are looked up by name in the order given; the first match wins.
    PageServer (ResourceProvider provider, std::vector<NamedFunction> functions);
    ~PageServer();

    // Binds the port and starts serving; false if no secure key or no port could be had,
    // or if the server was started or stopped before.
    bool start();

    // Ends the event streams, answers waiting requests with 503 and joins the server's
    // threads. Calls posted earlier become no-ops; the server cannot be started again.
    void stop();

    // Where the web view goes first: "http://127.0.0.1:PORT/?key=KEY", with a fresh
    // one-time key (an earlier address not yet used stops working). The key admits one
    // request, which gets the session cookie; hand the address to the web view only.
    // Empty until started.
    juce::String getStartUrl();

    // "http://127.0.0.1:PORT"; empty until started.
    juce::String getOrigin() const;

    // True while at least one page holds an event stream open.
    bool isPageConnected() const;

    // Events written so far to the pages' open streams (an event sent to two streams
    // counts twice); any thread.
    uint64_t getEventsWritten() const;

    // Writes the event to every open event stream; with none it is dropped, never queued.
    void emitEvent (const juce::String& name, const juce::var& payload);

    // emitEvent as a callable for the host component.
    EventEmitter getEventEmitter();

private:
    class Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (PageServer)
};
} // namespace pagehost
