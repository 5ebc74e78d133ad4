#pragma once

#include "ReferenceLoading.h"
#include "reference/engine/PluginCore.h"

#include "plugin/EffectProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace crp
{
// Corvane Reference's processor: A/B monitoring of the host's signal against reference
// tracks through a cr::PluginCore, the five automatable parameters, the page's settings,
// the library of decoded references and the single worker thread that decodes them.
class CorvaneReferenceProcessor : public pluginshell::EffectProcessor,
                                  private juce::AudioProcessorValueTreeState::Listener
{
public:
    using Completion = std::function<void (ReferenceInfo)>;

    CorvaneReferenceProcessor();
    ~CorvaneReferenceProcessor() override;

    const juce::String getName() const override { return "Corvane Reference"; }

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    // The window: the reference page in a web view (PluginEditor.h).
    juce::AudioProcessorEditor* createEditor() override;

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int size) override;

    void updateTrackProperties (const TrackProperties& properties) override;

    // Copies the five parameters into the engine with atomic stores; any thread.
    void pushParamsToCore();

    // Message thread. Selects the file as B: at once from the library (the completion runs
    // before this returns and B keeps its position), else after a decode on the worker
    // thread (the completion runs later on the message thread, and B starts from its
    // beginning). A failure reaches only the completion; B and the library stay as they were.
    void loadReference (const juce::File& file, Completion completion);

    // Message thread. An empty path deselects B; a path in the library selects it without
    // rewinding; any other path is loaded.
    void assignReference (const juce::String& path);

    // The page's settings: a copy, and one setting stored (listeners of the tree are not
    // involved). Hosts save and restore on threads of their choosing, so the settings are
    // only touched under a lock, never on the audio thread.
    juce::NamedValueSet getUiSettings() const;
    void setUi (const juce::Identifier& key, const juce::var& value);

    // Where B's first sample sits on the host timeline, in milliseconds from its start (B
    // plays later for a positive offset); clamped to ±kLongestOffsetMs, 0 for a value
    // that is not finite. Saved with the project. Any thread.
    static constexpr double kLongestOffsetMs = 3600.0 * 1000.0;
    void setReferenceOffsetMs (double ms);
    double getReferenceOffsetMs() const;

    // The path of the selected reference, empty when none.
    juce::String getCurrentReferencePath() const;
    // The path a saved state names: the one a restored state brought while it is still
    // being decoded (so that saving meanwhile loses nothing), else the one a restored state
    // named that could not be restored (kept until the user chooses a reference or none, so
    // that a project saved meanwhile still names it), else the selected one.
    juce::String getSavedReferencePath() const;

    // The reference a restored state named that could not be restored, and why ("not
    // found", "could not be read"); empty while there is none.
    struct UnavailableReference
    {
        juce::String path, reason;
    };
    UnavailableReference getUnavailableReference() const;

    // The references decoded so far, by full path. Message thread.
    const std::map<juce::String, std::shared_ptr<const cr::ReferenceBuffer>>& getLibrary() const { return library; }
    // Frees the decoded references whose paths are not given (the page's list after a
    // removal), the selected one excepted. Message thread.
    void keepOnlyReferences (const juce::StringArray& paths);

    // The editor's request to start (true) or stop the host's transport; carried out by the
    // next block when the host can move its transport, and dropped otherwise.
    void requestTransport (bool play) { transportRequest.store (play ? 1 : 2); }
    bool hostCanControlTransport() const { return canControlTransport.load(); }

    juce::String getTrackName() const;
    double getHostSampleRate() const { return hostSampleRate.load(); }

    // The formats references are read with, in the order they are tried (for the file
    // dialog's list of extensions; each decode registers its own copy).
    juce::AudioFormatManager& getFormats() { return formatManager; }

    cr::PluginCore& getCore() { return core; }
    juce::AudioProcessorValueTreeState& getParameters() { return parameters; }

    // The parameter ids in creation order.
    static const char* const parameterIds[5];

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void setCurrentReferencePath (const juce::String& path);
    // Whether the library's copy of the file is still what the file holds (same size and
    // modification time as when it was decoded); drops the copy when it is not.
    bool libraryHasCurrent (const juce::String& path);
    struct FileStamp
    {
        juce::int64 size = -1;
        juce::Time modified;
        bool operator== (const FileStamp&) const = default;
    };
    static FileStamp stampOf (const juce::File& file);
    void finishLoad (const juce::String& path, const DecodedReference& decoded, const FileStamp& stamp,
                     const Completion& completion);
    // In an offline render (a bounce or export), a block waits for the decodes still running,
    // so the render holds B from its first block instead of A until B is ready.
    void waitForDecodesWhenOffline();

    cr::PluginCore core;
    juce::AudioProcessorValueTreeState parameters;

    juce::ValueTree uiState;
    juce::AudioFormatManager formatManager;
    mutable juce::CriticalSection uiLock;

    std::map<juce::String, std::shared_ptr<const cr::ReferenceBuffer>> library;
    std::map<juce::String, FileStamp> libraryStamps; // what each library entry was decoded from
    juce::String currentReferencePath;
    juce::String restoringPath; // from setStateInformation until its load has ended
    UnavailableReference unavailable;
    mutable juce::CriticalSection pathLock;

    std::atomic<bool> canControlTransport { false };
    std::atomic<int> transportRequest { 0 }; // 0 none, 1 play, 2 stop

    juce::String trackName;
    mutable juce::CriticalSection trackLock;

    std::atomic<double> hostSampleRate { 48000.0 };

    // What a decode reaches back through: this processor while it lives. The lock is held
    // while a result is taken in (on the message thread) and while the processor is cut off
    // (on whichever thread the host destroys it), so a result is taken in whole before the
    // processor goes, or finds none.
    struct DecodeReturn
    {
        explicit DecodeReturn (CorvaneReferenceProcessor* p) : processor (p) {}
        std::mutex lock;
        CorvaneReferenceProcessor* processor;
    };
    const std::shared_ptr<DecodeReturn> decodeReturn = std::make_shared<DecodeReturn> (this);

    // Decodes queued or running whose result has not been taken in yet, and the event each
    // one's end signals.
    std::atomic<int> decodesInFlight { 0 };
    juce::WaitableEvent decodeEnded;

    // Last, so that it is the first to go: its queued decodes are dropped and a running
    // one is waited for (or left to finish on its own) before anything else is destroyed.
    std::unique_ptr<juce::ThreadPool> loadPool;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CorvaneReferenceProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneReferenceProcessor)
};
} // namespace crp
