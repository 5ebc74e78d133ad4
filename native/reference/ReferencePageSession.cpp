#include "ReferencePageSession.h"

#include "ReferenceFrames.h"
#include "pagehost/LinkPolicy.h"

#include <algorithm>

namespace crp
{
namespace
{
// Loads a file for the page; the answer does not depend on the session still existing,
// and a processor that has gone answers nothing.
void loadFor (juce::WeakReference<CorvaneReferenceProcessor> processor, const juce::File& file, pagehost::Completion completion)
{
    if (auto* target = processor.get())
        target->loadReference (file, [completion] (ReferenceInfo info) { completion (referenceInfoVar (info, false)); });
}
} // namespace

ReferencePageSession::ReferencePageSession (CorvaneReferenceProcessor& processorToUse, Page pageToUse, ChooseFile chooseFileToUse)
    : processor (processorToUse),
      page (std::move (pageToUse)),
      chooseFile (std::move (chooseFileToUse))
{
}

ReferencePageSession::~ReferencePageSession()
{
    closeDialog();
}

void ReferencePageSession::closeDialog()
{
    chooser.reset();
}

void ReferencePageSession::tick()
{
    auto& core = processor.getCore();
    // A snapshot already running elsewhere leaves the previous frame.
    core.snapshot (core.analyserA, core.lockA, *frameA);
    core.snapshot (core.analyserB, core.lockB, *frameB);

    if (! page.canReceive())
        return;

    const bool hasReference = core.currentReference() != nullptr;
    auto* frames = new juce::DynamicObject();
    const juce::var payload (frames);
    frames->setProperty ("A", frameVar (*frameA, true));
    frames->setProperty ("B", frameVar (*frameB, hasReference));
    page.emit ("cr_frames", payload);
    page.emit ("cr_state", stateVar (processor, lastPlaying));
}

std::vector<pagehost::NamedFunction> ReferencePageSession::nativeFunctions()
{
    const auto bind = [this] (void (ReferencePageSession::*handler) (const juce::Array<juce::var>&, pagehost::Completion))
    {
        return [this, handler] (const juce::Array<juce::var>& arguments, pagehost::Completion completion)
        {
            (this->*handler) (arguments, std::move (completion));
        };
    };

    return { { "cr_getState", bind (&ReferencePageSession::nfGetState) },
             { "cr_setParam", bind (&ReferencePageSession::nfSetParam) },
             { "cr_setUi", bind (&ReferencePageSession::nfSetUi) },
             { "cr_loadReference", bind (&ReferencePageSession::nfLoadReference) },
             { "cr_assignReference", bind (&ReferencePageSession::nfAssignReference) },
             { "cr_keepReferences", bind (&ReferencePageSession::nfKeepReferences) },
             { "cr_seek", bind (&ReferencePageSession::nfSeek) },
             { "cr_transport", bind (&ReferencePageSession::nfTransport) },
             { "cr_openUrl", bind (&ReferencePageSession::nfOpenUrl) },
             { "cr_resetLoudness", bind (&ReferencePageSession::nfResetLoudness) },
             { "cr_setOffset", bind (&ReferencePageSession::nfSetOffset) } };
}

void ReferencePageSession::nfGetState (const juce::Array<juce::var>&, pagehost::Completion completion)
{
    completion (stateVar (processor, lastPlaying));
}

void ReferencePageSession::nfSetParam (const juce::Array<juce::var>& arguments, pagehost::Completion completion)
{
    if (arguments.size() >= 2)
    {
        if (auto* parameter = processor.getParameters().getParameter (arguments[0].toString()))
        {
            // A change from the page is a user gesture as far as the host is concerned.
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (static_cast<float> (static_cast<double> (arguments[1]))));
            parameter->endChangeGesture();
        }
    }
    completion (true);
}

void ReferencePageSession::nfSetUi (const juce::Array<juce::var>& arguments, pagehost::Completion completion)
{
    if (arguments.size() >= 2)
        processor.setUi (arguments[0].toString(), arguments[1]);
    completion (true);
}

void ReferencePageSession::nfLoadReference (const juce::Array<juce::var>& arguments, pagehost::Completion completion)
{
    const auto path = arguments.isEmpty() ? juce::String() : arguments[0].toString();
    const juce::WeakReference<CorvaneReferenceProcessor> target (&processor);

    if (path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile())
    {
        loadFor (target, juce::File (path), std::move (completion));
        return;
    }

    FileChosen whenClosed = [target, completion] (const juce::File& file)
    {
        if (file == juce::File())
            completion (referenceInfoVar (ReferenceInfo {}, true));
        else
            loadFor (target, file, completion);
    };

    if (chooseFile)
        chooseFile (std::move (whenClosed));
    else
        showSystemDialog (std::move (whenClosed));
}

void ReferencePageSession::showSystemDialog (FileChosen whenClosed)
{
    // A new dialog replaces the previous one.
    chooser = std::make_unique<juce::FileChooser> (kChooserTitle,
                                                   juce::File::getSpecialLocation (juce::File::userMusicDirectory),
                                                   kChooserPatterns);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [whenClosed = std::move (whenClosed)] (const juce::FileChooser& dialog)
                          {
                              const auto results = dialog.getResults();
                              whenClosed (results.isEmpty() ? juce::File() : results.getFirst());
                          });
}

void ReferencePageSession::nfAssignReference (const juce::Array<juce::var>& arguments, pagehost::Completion completion)
{
    processor.assignReference (arguments.isEmpty() ? juce::String() : arguments[0].toString());
    completion (true);
}

// The page's list after a removal: the decoded references it no longer lists are freed.
// Anything but an array of strings frees nothing.
void ReferencePageSession::nfKeepReferences (const juce::Array<juce::var>& arguments, pagehost::Completion completion)
{
    const auto* paths = arguments.isEmpty() ? nullptr : arguments[0].getArray();
    if (paths != nullptr && std::all_of (paths->begin(), paths->end(), [] (const juce::var& path) { return path.isString(); }))
    {
        juce::StringArray kept;
        for (const auto& path : *paths)
            kept.add (path.toString());
        processor.keepOnlyReferences (kept);
    }
    completion (true);
}

void ReferencePageSession::nfSeek (const juce::Array<juce::var>& arguments, pagehost::Completion completion)
{
    if (! arguments.isEmpty())
        processor.getCore().seek (static_cast<double> (arguments[0]));
    completion (true);
}

void ReferencePageSession::nfTransport (const juce::Array<juce::var>& arguments, pagehost::Completion completion)
{
    const bool couldControl = processor.hostCanControlTransport();
    if (! arguments.isEmpty())
        processor.requestTransport (static_cast<bool> (arguments[0]));
    completion (couldControl);
}

void ReferencePageSession::nfOpenUrl (const juce::Array<juce::var>& arguments, pagehost::Completion completion)
{
    completion (pagehost::openExternalUrl (arguments));
}

void ReferencePageSession::nfResetLoudness (const juce::Array<juce::var>&, pagehost::Completion completion)
{
    processor.getCore().loudnessResetRequest.store (true);
    completion (true);
}

void ReferencePageSession::nfSetOffset (const juce::Array<juce::var>& arguments, pagehost::Completion completion)
{
    if (! arguments.isEmpty() && (arguments[0].isDouble() || arguments[0].isInt() || arguments[0].isInt64()))
        processor.setReferenceOffsetMs (static_cast<double> (arguments[0]));
    completion (processor.getReferenceOffsetMs());
}
} // namespace crp
