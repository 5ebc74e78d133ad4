#include "InspectComponent.h"

#include "InspectPage.h"
#include "LaunchArguments.h"
#include "pagehost/LinkPolicy.h"

namespace insapp
{
const juce::Colour InspectComponent::backgroundColour { 0xffdcd7cf };

namespace
{
constexpr int kVisibilityPollMs = 250;
}

InspectWebView::InspectWebView (InspectComponent& ownerToUse, juce::String pageOrigin)
    : juce::WebBrowserComponent (juce::WebBrowserComponent::Options {}.withKeepPageLoadedWhenBrowserIsHidden()),
      owner (ownerToUse),
      origin (std::move (pageOrigin))
{
}

bool InspectWebView::pageAboutToLoad (const juce::String& newURL)
{
    // The view never leaves its own page; external links go through the link policy.
    return newURL == origin || newURL.startsWith (origin + "/");
}

void InspectWebView::pageFinishedLoading (const juce::String&)
{
    owner.repairDropTarget();
}

void InspectWebView::newWindowAttemptingToLoad (const juce::String& newURL)
{
    pagehost::openExternalUrl ({ newURL });
}

InspectComponent::InspectComponent()
    : session ({ [this] (const juce::String& name, const juce::var& payload)
                 {
                     if (webView != nullptr && server != nullptr && webView->isShowing())
                         server->emitEvent (name, payload);
                 },
                 [this] (InspectSession::FilesChosen whenClosed) { chooseFiles (std::move (whenClosed), false); },
                 [this] (InspectSession::FilesChosen whenClosed) { chooseFiles (std::move (whenClosed), true); },
                 [this] (const juce::String& name, std::function<void (const juce::File&)> whenClosed) { chooseReportFile (name, std::move (whenClosed)); },
                 [] (const juce::File& file) { file.revealToUser(); },
                 [] (const juce::String& url) { return pagehost::openExternalUrl ({ url }); },
                 PageSettings::defaultFile() })
{
    server = std::make_unique<pagehost::PageServer> (
        [this] (const juce::String& path) { return serveInspectPage (session, path); },
        session.nativeFunctions());
    server->start();

    webView = std::make_unique<InspectWebView> (*this, server->getOrigin());
    addAndMakeVisible (*webView);
    webView->goToURL (server->getStartUrl());

    setSize (kDesignWidth, kDesignHeight);
    startTimer (kVisibilityPollMs);
}

InspectComponent::~InspectComponent()
{
    stopTimer();
    server.reset();
    webView.reset();
}

void InspectComponent::addFiles (const juce::Array<juce::File>& files)
{
    session.addFiles (files);
}

void InspectComponent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
}

void InspectComponent::resized()
{
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());
}

bool InspectComponent::isInterestedInFileDrag (const juce::StringArray& paths)
{
    return session.isInterestedInFileDrag (paths);
}

void InspectComponent::fileDragEnter (const juce::StringArray& paths, int x, int y)
{
    session.fileDragEnter (paths, x, y);
}

void InspectComponent::fileDragExit (const juce::StringArray& paths)
{
    session.fileDragExit (paths);
}

void InspectComponent::filesDropped (const juce::StringArray& paths, int x, int y)
{
    session.filesDropped (paths, x, y);
}

void InspectComponent::repairDropTarget()
{
    // The Linux web view runs in its own process behind an embedded window and does not
    // register as a drop target of ours, so drops already reach this component.
}

// The page stops its frame loop while its window is minimised or hidden; the web view
// does not tell it, so this does, on every change and to every page that connects. It is
// the one event sent while the window cannot be seen (it carries no state to miss).
void InspectComponent::timerCallback()
{
    if (webView == nullptr || server == nullptr)
        return;

    const auto connected = server->isPageConnected();
    const auto shown = webView->isShowing();

    if (connected && (shown != pageToldShown || ! pageWasConnected))
    {
        server->emitEvent ("ins_visible", shown);
        pageToldShown = shown;
    }

    pageWasConnected = connected;
}

void InspectComponent::chooseReportFile (const juce::String& suggestedName, std::function<void (const juce::File&)> whenClosed)
{
    chooser = std::make_unique<juce::FileChooser> ("Save report",
                                                   juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                                       .getChildFile (suggestedName),
                                                   "*.html");
    const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting;

    chooser->launchAsync (flags, [whenClosed = std::move (whenClosed)] (const juce::FileChooser& closed)
    {
        whenClosed (closed.getResult());
    });
}

// The framework's Linux dialogs choose files or folders, never both at once.
void InspectComponent::chooseFiles (InspectSession::FilesChosen whenClosed, bool folders)
{
    chooser = std::make_unique<juce::FileChooser> (folders ? InspectSession::kFolderChooserTitle : InspectSession::kChooserTitle,
                                                   juce::File::getSpecialLocation (juce::File::userMusicDirectory),
                                                   folders ? juce::String() : juce::String (InspectSession::kChooserPatterns));
    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectMultipleItems
                       | (folders ? juce::FileBrowserComponent::canSelectDirectories : juce::FileBrowserComponent::canSelectFiles);

    chooser->launchAsync (flags, [whenClosed = std::move (whenClosed)] (const juce::FileChooser& closed)
    {
        whenClosed (closed.getResults());
    });
}
} // namespace insapp
