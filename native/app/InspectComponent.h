#pragma once

#include "InspectSession.h"
#include "pagehost/PageServer.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace insapp
{
class InspectComponent;

// The web view showing the Inspect page; it stays on the page's own server.
class InspectWebView : public juce::WebBrowserComponent
{
public:
    InspectWebView (InspectComponent& owner, juce::String origin);

    bool pageAboutToLoad (const juce::String& newURL) override;
    void pageFinishedLoading (const juce::String& url) override;
    void newWindowAttemptingToLoad (const juce::String& newURL) override;

private:
    InspectComponent& owner;
    juce::String origin;
};

// The main window's content: the page, and the session behind it.
class InspectComponent : public juce::Component,
                         public juce::FileDragAndDropTarget,
                         private juce::Timer
{
public:
    InspectComponent();
    ~InspectComponent() override;

    void addFiles (const juce::Array<juce::File>& files);

    void paint (juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& paths) override;
    void fileDragEnter (const juce::StringArray& paths, int x, int y) override;
    void fileDragExit (const juce::StringArray& paths) override;
    void filesDropped (const juce::StringArray& paths, int x, int y) override;

    // Keeps file drops with the window where the platform's web view would take them.
    void repairDropTarget();

    static const juce::Colour backgroundColour;

private:
    void chooseFiles (InspectSession::FilesChosen whenClosed, bool folders);
    void chooseReportFile (const juce::String& suggestedName, std::function<void (const juce::File&)> whenClosed);

    // Tells the page whether its window can be seen (ins_visible), since the web view
    // keeps a minimised window's page visible and animating.
    void timerCallback() override;
    bool pageToldShown = true;
    bool pageWasConnected = false;

    // The server and web view call into the session: they are made in the constructor's
    // body, after it, and taken down in the destructor's body, before it.
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<InspectWebView> webView;
    std::unique_ptr<pagehost::PageServer> server;
    InspectSession session;

    JUCE_DECLARE_WEAK_REFERENCEABLE (InspectComponent)
    JUCE_DECLARE_NON_COPYABLE (InspectComponent)
};
} // namespace insapp
