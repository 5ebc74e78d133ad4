#pragma once

#include "FileIdentity.h"
#include "PageSettings.h"
#include "inspect/Report.h"
#include "inspection/Decoding.h"
#include "pagehost/Bridge.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <optional>
#include <vector>

namespace insapp
{
// Everything the Inspect window holds apart from the window and its web view: the track
// library, the background jobs and playback, driven by the page through its native
// functions. Lives on the message thread.
class InspectSession : private juce::Timer
{
public:
    using FilesChosen = std::function<void (const juce::Array<juce::File>& files)>;

    // What the hosting window provides.
    struct Hooks
    {
        pagehost::EventEmitter emit;                                  // sends only while the page is visible
        std::function<void (FilesChosen whenClosed)> chooseFiles;     // the open-files dialog; may answer after the session is gone
        std::function<void (FilesChosen whenClosed)> chooseFolder;    // the open-folder dialog, likewise
        std::function<void (const juce::String& suggestedName, std::function<void (const juce::File&)> whenClosed)>
            chooseReportFile;                                         // the save dialog for a report (no file: cancelled)
        std::function<void (const juce::File& file)> reveal;          // shows a file in the system file manager
        std::function<bool (const juce::String& url)> openUrl;        // the external-link policy
        juce::File pageSettingsFile;                                  // where the page's settings last; none: this run only
    };

    // The open-files dialog the window shows for ins_open.
    static constexpr const char* kChooserTitle = "Choose audio files to inspect";
    static constexpr const char* kFolderChooserTitle = "Choose a folder of audio files to inspect";
    static constexpr const char* kChooserPatterns = "*.wav;*.wave;*.aif;*.aiff;*.aifc;*.mp3;*.flac;*.m4a;*.mp4;*.aac;*.ogg;*.opus;*.caf";

    // What an analysis measured, kept for the album figures.
    struct Measured
    {
        ins::Report report;
        ins::LoudnessBlocks blocks;
        juce::var object; // the report object the page reads
    };

    // One inspected file.
    struct Track
    {
        juce::String id;
        juce::String name;
        juce::String title;
        juce::String format;
        juce::String status;
        juce::String stage;
        juce::String error;
        juce::File file;
        FileIdentity identity; // of the file when it was added: nothing else is read
        double sampleRate = 0.0;
        double duration = 0.0;
        double progress = 0.0;
        int channels = 0;
        juce::var report;
        std::shared_ptr<const Measured> measured; // with the report, from the same analysis
        int generation = 0;
    };

    explicit InspectSession (Hooks hooks);
    ~InspectSession() override;

    // The page's functions, in the order they are registered with the web view.
    std::vector<pagehost::NamedFunction> nativeFunctions();

    // Files from the command line, a second launch, the dialog or a drop.
    void addFiles (const juce::Array<juce::File>& files);

    // The window's drag-and-drop callbacks, forwarded unchanged.
    bool isInterestedInFileDrag (const juce::StringArray& paths) const;
    void fileDragEnter (const juce::StringArray& paths, int x, int y);
    void fileDragExit (const juce::StringArray& paths);
    void filesDropped (const juce::StringArray& paths, int x, int y);

    // The first bytes of a track's file, for the page's cover-art reader ("/__head/<id>").
    std::optional<pagehost::Resource> headResource (const juce::String& trackId) const;

    // The page's stored settings as the script it loads before its engine.
    pagehost::Resource settingsResource() const;

    void select (const juce::String& id);
    void probe (const juce::String& id);
    void analyze (const juce::String& id);

    void ensurePlayback (const juce::String& id);
    void setPlaybackBuffer (const juce::String& id, std::shared_ptr<juce::AudioBuffer<float>> buffer, double sampleRate);
    void play (bool shouldPlay);

    void emitLibrary();
    void emitTransport();

    static juce::var trackVar (const Track& track);
    juce::var libraryVar() const;
    juce::var transportVar() const;

private:
    friend struct InspectSessionTestAccess;

    void nfGetState (const juce::Array<juce::var>& args, pagehost::Completion completion);
    void nfOpen (const juce::Array<juce::var>& args, pagehost::Completion completion);
    void nfOpenFolder (const juce::Array<juce::var>& args, pagehost::Completion completion);
    void nfAnalyze (const juce::Array<juce::var>& args, pagehost::Completion completion);
    void nfSelect (const juce::Array<juce::var>& args, pagehost::Completion completion);
    void nfRemove (const juce::Array<juce::var>& args, pagehost::Completion completion);
    void nfPlay (const juce::Array<juce::var>& args, pagehost::Completion completion);
    void nfSeek (const juce::Array<juce::var>& args, pagehost::Completion completion);
    void nfVolume (const juce::Array<juce::var>& args, pagehost::Completion completion);
    void nfGain (const juce::Array<juce::var>& args, pagehost::Completion completion);
    void nfReveal (const juce::Array<juce::var>& args, pagehost::Completion completion);
    void nfOpenUrl (const juce::Array<juce::var>& args, pagehost::Completion completion);
    void nfSetSetting (const juce::Array<juce::var>& args, pagehost::Completion completion);
    void nfAlbum (const juce::Array<juce::var>& args, pagehost::Completion completion);
    void nfSaveReport (const juce::Array<juce::var>& args, pagehost::Completion completion);

    void timerCallback() override;
    void addChosen (const std::function<void (FilesChosen)>& dialog, pagehost::Completion completion);

    Track* findTrack (const juce::String& id) const;
    std::vector<const Track*> chosenTracks (const juce::var& ids) const;
    void emit (const juce::String& name, const juce::var& payload);
    void emitProgress (const Track& track);
    bool openOutputDevice();
    void unloadPlayback();
    void applyOutputGain();

    void applyProbe (const juce::String& id, double rate, double length, int numChannels);
    void applyProgress (const juce::String& id, int generation, double progress, const juce::String& stage);
    void applyAnalysis (const juce::String& id, int generation, Decoded decoded, std::shared_ptr<const Measured> measured);

    Hooks hooks;
    PageSettings pageSettings;

    std::vector<std::unique_ptr<Track>> tracks;
    juce::String currentId;
    int nextTrackNumber = 1;

    juce::AudioDeviceManager deviceManager;
    juce::AudioSourcePlayer player;
    juce::AudioTransportSource transport;
    std::unique_ptr<juce::MemoryAudioSource> playbackSource;
    std::shared_ptr<juce::AudioBuffer<float>> playbackBuffer;
    juce::String playbackId;
    bool resumeWhenLoaded = false;
    bool wasPlaying = false;
    bool audioReady = false;
    float volume = 0.8f;
    double gainDb = 0.0;

    juce::ThreadPool pool { 2 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (InspectSession)
    JUCE_DECLARE_NON_COPYABLE (InspectSession)
};
} // namespace insapp
