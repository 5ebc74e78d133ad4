#pragma once

#include "PluginProcessor.h"
#include "pagehost/Bridge.h"
#include "plugin/PageLink.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace crp
{
// The reference page's native side, whatever shows the page (the editor's web view, or a
// fake page in tests): the page's cr_ functions, the file dialog of cr_loadReference, and
// on each tick of a 33 ms timer the live frames of A and B and the full state.
class ReferencePageSession
{
public:
    using Page = pluginshell::PageLink;

    // The dialog's answer: the chosen file, or a default File when it was cancelled.
    using FileChosen = std::function<void (const juce::File& file)>;
    // Shows a dialog for one existing reference file; may answer after the session is gone.
    using ChooseFile = std::function<void (FileChosen whenClosed)>;

    static constexpr int kTickMs = pluginshell::kPageTickMs;

    static constexpr const char* kChooserTitle = "Load reference track";
    static constexpr const char* kChooserPatterns = "*.wav;*.aif;*.aiff;*.mp3;*.flac;*.m4a;*.ogg;*.opus;*.caf";

    // Without chooseFile the session shows the system's file dialog.
    ReferencePageSession (CorvaneReferenceProcessor& processor, Page page, ChooseFile chooseFile = {});
    ~ReferencePageSession();

    // The nine cr_ functions in the page's order; they call into this session for as long
    // as it lives.
    std::vector<pagehost::NamedFunction> nativeFunctions();

    // One timer tick (message thread).
    void tick();

    // Closes the file dialog, if one is open; its answer is then never given.
    void closeDialog();

private:
    void nfGetState (const juce::Array<juce::var>& arguments, pagehost::Completion completion);
    void nfSetParam (const juce::Array<juce::var>& arguments, pagehost::Completion completion);
    void nfSetUi (const juce::Array<juce::var>& arguments, pagehost::Completion completion);
    void nfLoadReference (const juce::Array<juce::var>& arguments, pagehost::Completion completion);
    void nfAssignReference (const juce::Array<juce::var>& arguments, pagehost::Completion completion);
    void nfKeepReferences (const juce::Array<juce::var>& arguments, pagehost::Completion completion);
    void nfSeek (const juce::Array<juce::var>& arguments, pagehost::Completion completion);
    void nfTransport (const juce::Array<juce::var>& arguments, pagehost::Completion completion);
    void nfOpenUrl (const juce::Array<juce::var>& arguments, pagehost::Completion completion);
    void nfResetLoudness (const juce::Array<juce::var>& arguments, pagehost::Completion completion);
    void nfSetOffset (const juce::Array<juce::var>& arguments, pagehost::Completion completion);

    void showSystemDialog (FileChosen whenClosed);

    CorvaneReferenceProcessor& processor;
    Page page;
    ChooseFile chooseFile;
    std::unique_ptr<juce::FileChooser> chooser; // the last dialog opened
    std::unique_ptr<cr::Analyser::Frame> frameA = std::make_unique<cr::Analyser::Frame>();
    std::unique_ptr<cr::Analyser::Frame> frameB = std::make_unique<cr::Analyser::Frame>();
    bool lastPlaying = false;
};
} // namespace crp
