#pragma once

#include "EditorSize.h"
#include "PageLink.h"
#include "pagehost/PageView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace pluginshell
{
// A Corvane plug-in's window: its page in a web view served by the plug-in, at the sizes
// every Corvane plug-in shares (opening at the size the user left it), and a timer that lets the derived editor's page session
// report every 33 ms. The derived editor makes its session with pageLink(), shows the
// page with the session's functions, and closes the page first thing in its destructor,
// while the session the page calls into still exists.
class PluginWindow : public juce::AudioProcessorEditor,
                     private juce::Timer
{
public:
    void paint (juce::Graphics& g) override;
    void resized() override;

    // The page and its server, for hosts that check what reaches the page.
    const pagehost::PageView& getPage() const { return *page; }

protected:
    PluginWindow (juce::AudioProcessor& processor, EditorSize& size);
    ~PluginWindow() override;

    // Where the session sends its events: to the page while it is showing.
    PageLink pageLink();

    // Shows the page and starts the timer; once, from the derived constructor.
    void showPage (pagehost::ResourceProvider provider, std::vector<pagehost::NamedFunction> functions);

    // Stops the timer and takes the page (its server and web view) down.
    void closePage();

    // One timer tick while the page exists.
    virtual void tick() = 0;

private:
    void timerCallback() override;

    EditorSize& size;
    bool opened = false; // sizes set from here on are the user's
    std::unique_ptr<pagehost::PageView> page;

    JUCE_DECLARE_NON_COPYABLE (PluginWindow)
};
} // namespace pluginshell
