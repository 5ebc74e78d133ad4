#include "InspectSession.h"

#include "AlbumSummary.h"
#include "report/Album.h"
#include "report/FileReport.h"
#include "report/HtmlReport.h"
#include "inspection/AudioFiles.h"
#include "inspection/Inspection.h"
#include "inspection/ReportObject.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace insapp
{
namespace
{
const char* const kLoading = "loading";
const char* const kReady = "ready";
const char* const kAnalyzing = "analyzing";
const char* const kAnalyzed = "analyzed";
const char* const kError = "error";

const char* const kReadingFile = "Reading file";
const juce::String kCouldNotRead = juce::String ("This file could not be read. Try ") + kReadableFormats + ".";
const juce::String kNotAudio = juce::String ("That is not an audio file. Try ") + kReadableFormats + ".";
const char* const kSkippedSome = "Skipped files that are not audio.";
const char* const kReplaced = "This file was replaced after it was added. Add it again to inspect it.";
const char* const kNoOutput = "No audio output found. Check your sound settings and try again.";

constexpr int kTimerMs = 33;
constexpr int kJobWaitMs = 20000;
constexpr double kRewindMargin = 0.05;
constexpr juce::int64 kHeadBytes = 4194304;
constexpr double kMinGainDb = -30.0;
constexpr double kMaxGainDb = 12.0;

// The framework's in-memory source stops its read position at the last sample, where the
// transport never sees the stream finish; here it runs on past the end like a file reader.
class PlaybackSource final : public juce::MemoryAudioSource
{
public:
    using juce::MemoryAudioSource::MemoryAudioSource;

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        const auto start = getNextReadPosition();
        juce::MemoryAudioSource::getNextAudioBlock (info);

        if (! isLooping() && start + info.numSamples > getTotalLength())
            setNextReadPosition (start + info.numSamples);
    }
};

juce::var objectVar (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [name, value] : members)
        object->setProperty (name, value);
    return juce::var (object);
}

bool isNumber (const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

// Arguments arrive as parsed JSON: a missing or wrongly typed one reads as absent.
std::optional<juce::String> stringArgument (const juce::Array<juce::var>& args, int index)
{
    if (index < args.size() && args.getReference (index).isString())
        return args.getReference (index).toString();

    return {};
}

std::optional<double> numberArgument (const juce::Array<juce::var>& args, int index)
{
    if (index < args.size() && isNumber (args.getReference (index)))
        if (const auto value = (double) args.getReference (index); ! std::isnan (value))
            return value;

    return {};
}

// A dropped path that is not absolute names no file we could find again.
juce::File fileFromPath (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

// Folders stand for the audio files below them, as corvane-report reads them; an empty
// one stands for nothing and counts as refused.
juce::Array<juce::File> withFoldersExpanded (const juce::Array<juce::File>& files, int& emptyFolders)
{
    juce::Array<juce::File> expanded;

    for (const auto& file : files)
    {
        if (file.getFullPathName().isEmpty() || ! file.isDirectory())
        {
            expanded.add (file);
            continue;
        }

        const auto below = audioFilesBelow (file.getFullPathName().toStdString());
        if (below.empty())
            ++emptyFolders;
        for (const auto& relative : below)
            expanded.add (file.getChildFile (juce::String::fromUTF8 (relative.c_str())));
    }

    return expanded;
}
} // namespace

InspectSession::InspectSession (Hooks hooksToUse)
    : hooks (std::move (hooksToUse)), pageSettings (hooks.pageSettingsFile)
{
    audioReady = openOutputDevice();
    player.setSource (&transport);
    deviceManager.addAudioCallback (&player);
    applyOutputGain();
    startTimer (kTimerMs);
}

InspectSession::~InspectSession()
{
    stopTimer();
    pool.removeAllJobs (false, kJobWaitMs);

    // The device thread must be done with the sources before the audio they read goes.
    deviceManager.removeAudioCallback (&player);
    player.setSource (nullptr);
    transport.setSource (nullptr);
    playbackSource.reset();
    playbackBuffer.reset();
}

std::vector<pagehost::NamedFunction> InspectSession::nativeFunctions()
{
    using Handler = void (InspectSession::*) (const juce::Array<juce::var>&, pagehost::Completion);

    // The web view may call after this session is gone; such calls answer null.
    const auto bind = [session = juce::WeakReference<InspectSession> (this)] (Handler handler) -> pagehost::NativeFunction
    {
        return [session, handler] (const juce::Array<juce::var>& args, pagehost::Completion completion)
        {
            if (! completion)
                completion = [] (const juce::var&) {};

            if (auto* self = session.get())
                (self->*handler) (args, std::move (completion));
            else
                completion ({});
        };
    };

    return {
        { "ins_getState", bind (&InspectSession::nfGetState) },
        { "ins_open", bind (&InspectSession::nfOpen) },
        { "ins_openFolder", bind (&InspectSession::nfOpenFolder) },
        { "ins_analyze", bind (&InspectSession::nfAnalyze) },
        { "ins_select", bind (&InspectSession::nfSelect) },
        { "ins_remove", bind (&InspectSession::nfRemove) },
        { "ins_play", bind (&InspectSession::nfPlay) },
        { "ins_seek", bind (&InspectSession::nfSeek) },
        { "ins_volume", bind (&InspectSession::nfVolume) },
        { "ins_gain", bind (&InspectSession::nfGain) },
        { "ins_reveal", bind (&InspectSession::nfReveal) },
        { "ins_openUrl", bind (&InspectSession::nfOpenUrl) },
        { "ins_setSetting", bind (&InspectSession::nfSetSetting) },
        { "ins_album", bind (&InspectSession::nfAlbum) },
        { "ins_saveReport", bind (&InspectSession::nfSaveReport) },
    };
}

//==============================================================================
void InspectSession::addFiles (const juce::Array<juce::File>& given)
{
    int skipped = 0;
    juce::String firstAdded;
    const auto files = withFoldersExpanded (given, skipped);

    for (const auto& file : files)
    {
        const auto identity = identifyRegularFile (file);

        if (! identity.has_value() || ! isAudioFile (file))
        {
            ++skipped;
            continue;
        }

        auto track = std::make_unique<Track>();
        track->id = "t" + juce::String (nextTrackNumber++);
        track->name = file.getFileName();
        track->title = file.getFileNameWithoutExtension();
        track->format = formatLabel (file);
        track->status = kLoading;
        track->stage = kReadingFile;
        track->file = file;
        track->identity = *identity;

        if (firstAdded.isEmpty())
            firstAdded = track->id;

        const auto id = track->id;
        tracks.push_back (std::move (track));
        probe (id);
    }

    if (skipped > 0)
        emit ("ins_error", firstAdded.isEmpty() ? kNotAudio : kSkippedSome);

    if (firstAdded.isNotEmpty())
        select (firstAdded);

    emitLibrary();
}

bool InspectSession::isInterestedInFileDrag (const juce::StringArray& paths) const
{
    return std::any_of (paths.begin(), paths.end(), [] (const juce::String& path)
    {
        const auto file = juce::File::createFileWithoutCheckingPath (path);
        return isAudioFile (file) || (juce::File::isAbsolutePath (path) && file.isDirectory());
    });
}

void InspectSession::fileDragEnter (const juce::StringArray&, int, int)
{
    emit ("ins_drag", true);
}

void InspectSession::fileDragExit (const juce::StringArray&)
{
    emit ("ins_drag", false);
}

void InspectSession::filesDropped (const juce::StringArray& paths, int, int)
{
    emit ("ins_drag", false);

    juce::Array<juce::File> files;
    for (const auto& path : paths)
        files.add (fileFromPath (path));

    addFiles (files);
}

std::optional<pagehost::Resource> InspectSession::headResource (const juce::String& trackId) const
{
    const auto* track = findTrack (trackId);
    if (track == nullptr)
        return {};

    auto bytes = readStartOfSameFile (track->file, track->identity, kHeadBytes);
    if (! bytes.has_value())
        return {};

    return pagehost::Resource { std::move (*bytes), "application/octet-stream" };
}

pagehost::Resource InspectSession::settingsResource() const
{
    const auto script = pageSettings.script();
    return { juce::MemoryBlock (script.toRawUTF8(), script.getNumBytesAsUTF8()), "text/javascript; charset=utf-8" };
}

//==============================================================================
void InspectSession::select (const juce::String& id)
{
    if (findTrack (id) == nullptr || id == currentId)
        return;

    const auto wasRunning = transport.isPlaying();
    resumeWhenLoaded = false;

    if (transport.isPlaying())
        transport.stop();

    emitTransport();

    currentId = id;
    resumeWhenLoaded = wasRunning;

    if (id != playbackId)
        unloadPlayback();

    ensurePlayback (id);
    emitLibrary();
    emitTransport();
}

void InspectSession::probe (const juce::String& id)
{
    const auto* track = findTrack (id);

    if (track == nullptr)
        return;

    pool.addJob ([session = juce::WeakReference<InspectSession> (this), id, file = track->file, identity = track->identity]
    {
        double rate = 0.0, duration = 0.0;
        int numChannels = 0;

        if (const auto reader = isSameFile (file, identity) ? openReader (file) : nullptr)
        {
            rate = reader->sampleRate;
            duration = rate > 0.0 ? (double) reader->lengthInSamples / rate : 0.0;
            numChannels = (int) reader->numChannels;
        }

        juce::MessageManager::callAsync ([session, id, rate, duration, numChannels]
        {
            if (auto* self = session.get())
                self->applyProbe (id, rate, duration, numChannels);
        });
    });
}

void InspectSession::applyProbe (const juce::String& id, double rate, double duration, int numChannels)
{
    auto* track = findTrack (id);

    if (track == nullptr)
        return;

    if (! (rate > 0.0) || ! (duration > 0.0))
    {
        track->status = kError;
        track->error = kCouldNotRead;
    }
    else
    {
        track->sampleRate = rate;
        track->duration = duration;
        track->channels = numChannels;
        track->status = kReady;
        track->stage = {};
    }

    emitLibrary();

    // Play was pressed while the file was still being read: its audio can load now.
    if (resumeWhenLoaded && id == currentId)
        ensurePlayback (id);
}

void InspectSession::analyze (const juce::String& id)
{
    auto* track = findTrack (id);

    if (track == nullptr)
        return;

    track->status = kAnalyzing;
    track->progress = 0.0;
    track->stage = kReadingFile;
    ++track->generation;
    emitProgress (*track);

    pool.addJob ([session = juce::WeakReference<InspectSession> (this), id, generation = track->generation, file = track->file,
                  identity = track->identity]
    {
        const auto post = [&] (double progress, const juce::String& stage)
        {
            juce::MessageManager::callAsync ([session, id, generation, progress, stage]
            {
                if (auto* self = session.get())
                    self->applyProgress (id, generation, progress, stage);
            });
        };

        double lastPosted = -1.0;
        auto decoded = ! isSameFile (file, identity) ? Decoded { {}, 0.0, 0, kReplaced } : decodeFile (file, [&] (double fraction)
        {
            const auto progress = 0.02 + 0.38 * fraction;

            if (progress > lastPosted + 0.04)
            {
                lastPosted = progress;
                post (progress, kReadingFile);
            }
        });

        std::shared_ptr<const Measured> measured;

        if (decoded.error.isEmpty())
        {
            try
            {
                auto result = std::make_shared<Measured>();
                result->report = inspectBuffer (*decoded.buffer, decoded.sampleRate, [&] (double fraction, const char* stage)
                {
                    post (0.4 + 0.6 * fraction, juce::String::fromUTF8 (stage != nullptr ? stage : ""));
                }, &result->blocks, &decoded.layout);
                result->object = reportVar (result->report);
                measured = std::move (result);
            }
            catch (const std::bad_alloc&)
            {
                decoded.buffer.reset();
                decoded.error = kCouldNotRead;
            }
        }

        juce::MessageManager::callAsync ([session, id, generation, decoded, measured]
        {
            if (auto* self = session.get())
                self->applyAnalysis (id, generation, decoded, measured);
        });
    });
}

void InspectSession::applyProgress (const juce::String& id, int generation, double progress, const juce::String& stage)
{
    auto* track = findTrack (id);

    if (track == nullptr || track->generation != generation || track->status != kAnalyzing)
        return;

    track->progress = progress;
    track->stage = stage;
    emitProgress (*track);
}

void InspectSession::applyAnalysis (const juce::String& id, int generation, Decoded decoded,
                                    std::shared_ptr<const Measured> measured)
{
    auto* track = findTrack (id);

    if (track == nullptr || track->generation != generation)
        return;

    if (decoded.error.isNotEmpty() || decoded.buffer == nullptr || measured == nullptr)
    {
        track->status = kError;
        track->error = decoded.error.isNotEmpty() ? decoded.error : juce::String (kCouldNotRead);
        track->stage = {};
        emitProgress (*track);
        emitLibrary();
        return;
    }

    const auto report = measured->object;
    track->report = report;
    track->measured = std::move (measured);
    track->status = kAnalyzed;
    track->progress = 1.0;
    track->stage = {};
    track->duration = decoded.buffer->getNumSamples() / decoded.sampleRate;
    track->sampleRate = decoded.sampleRate;
    track->channels = decoded.channels;

    emit ("ins_report", objectVar ({ { "id", id }, { "report", report } }));
    emitProgress (*track);
    emitLibrary();

    if (id == currentId && playbackId != id)
        setPlaybackBuffer (id, std::move (decoded.buffer), decoded.sampleRate);
}

//==============================================================================
bool InspectSession::openOutputDevice()
{
    // The manager can report no error while leaving no device open.
    const auto error = deviceManager.initialiseWithDefaultDevices (0, 2);
    return error.isEmpty() && deviceManager.getCurrentAudioDevice() != nullptr;
}

void InspectSession::ensurePlayback (const juce::String& id)
{
    const auto* track = findTrack (id);

    if (track == nullptr || playbackId == id)
        return;

    // An analysing track gets its audio from the analysis result.
    if (track->status == kLoading || track->status == kAnalyzing
        || (track->status == kError && ! (track->duration > 0.0)))
        return;

    pool.addJob ([session = juce::WeakReference<InspectSession> (this), id, file = track->file, identity = track->identity]
    {
        auto decoded = isSameFile (file, identity) ? decodeFile (file) : Decoded {};

        juce::MessageManager::callAsync ([session, id, decoded]
        {
            if (auto* self = session.get())
                if (decoded.buffer != nullptr && self->currentId == id)
                    self->setPlaybackBuffer (id, decoded.buffer, decoded.sampleRate);
        });
    });
}

void InspectSession::setPlaybackBuffer (const juce::String& id, std::shared_ptr<juce::AudioBuffer<float>> buffer, double sampleRate)
{
    if (playbackId == id || findTrack (id) == nullptr || buffer == nullptr || buffer->getNumChannels() == 0)
        return;

    transport.setSource (nullptr);
    playbackSource.reset();

    // The decoded buffer is shared with the analysis: a mono file plays from a stereo copy.
    if (buffer->getNumChannels() == 1)
    {
        std::shared_ptr<juce::AudioBuffer<float>> stereo;

        try
        {
            stereo = std::make_shared<juce::AudioBuffer<float>> (2, buffer->getNumSamples());
        }
        catch (const std::bad_alloc&)
        {
            // Like a failed playback decode: nothing to play, nothing to report.
            unloadPlayback();
            return;
        }

        stereo->copyFrom (0, 0, *buffer, 0, 0, buffer->getNumSamples());
        stereo->copyFrom (1, 0, *buffer, 0, 0, buffer->getNumSamples());
        buffer = std::move (stereo);
    }

    playbackBuffer = std::move (buffer);
    playbackId = id;

    playbackSource = std::make_unique<PlaybackSource> (*playbackBuffer, false, false);
    transport.setSource (playbackSource.get(), 0, nullptr, sampleRate > 0.0 ? sampleRate : 0.0, 2);
    applyOutputGain();

    if (resumeWhenLoaded)
    {
        resumeWhenLoaded = false;
        play (true);
    }

    emitTransport();
}

void InspectSession::unloadPlayback()
{
    transport.setSource (nullptr);
    playbackSource.reset();
    playbackBuffer.reset();
    playbackId.clear();
}

void InspectSession::play (bool shouldPlay)
{
    if (shouldPlay)
    {
        if (! audioReady)
            audioReady = openOutputDevice();

        if (! audioReady || deviceManager.getCurrentAudioDevice() == nullptr)
        {
            audioReady = false;
            emit ("ins_error", kNoOutput);
            emitTransport();
            return;
        }

        if (currentId != playbackId || playbackSource == nullptr)
        {
            resumeWhenLoaded = true;
            ensurePlayback (currentId);
            return;
        }

        if (transport.getCurrentPosition() >= transport.getLengthInSeconds() - kRewindMargin)
            transport.setPosition (0.0);

        transport.start();

        // A short file can end between two timer ticks; the next tick must still see
        // that it played, to rewind it and report the stop.
        wasPlaying = true;
    }
    else
    {
        resumeWhenLoaded = false;

        if (transport.isPlaying())
            transport.stop();
    }

    emitTransport();
}

void InspectSession::applyOutputGain()
{
    const auto gain = gainDb > -100.0 ? std::pow (10.0, gainDb / 20.0) : 0.0;
    transport.setGain ((float) (volume * volume * gain));
}

void InspectSession::timerCallback()
{
    const auto playingNow = transport.isPlaying();

    if (wasPlaying && ! playingNow && playbackSource != nullptr && ! playbackSource->isLooping()
        && playbackSource->getNextReadPosition() > playbackSource->getTotalLength() + 1)
        transport.setPosition (0.0);

    if (playingNow || wasPlaying)
        emitTransport();

    wasPlaying = playingNow;
}

//==============================================================================
void InspectSession::nfGetState (const juce::Array<juce::var>&, pagehost::Completion completion)
{
    completion (libraryVar());
    emitTransport();
}

void InspectSession::nfOpen (const juce::Array<juce::var>&, pagehost::Completion completion)
{
    addChosen (hooks.chooseFiles, std::move (completion));
}

void InspectSession::nfOpenFolder (const juce::Array<juce::var>&, pagehost::Completion completion)
{
    addChosen (hooks.chooseFolder, std::move (completion));
}

// Adds what a dialog chose and answers how many items were chosen (0 if cancelled).
void InspectSession::addChosen (const std::function<void (FilesChosen)>& dialog, pagehost::Completion completion)
{
    if (! dialog)
    {
        completion (0);
        return;
    }

    // The dialog may close after this session is gone: then nothing happens.
    dialog ([session = juce::WeakReference<InspectSession> (this), completion] (const juce::Array<juce::File>& files)
    {
        auto* self = session.get();

        if (self == nullptr)
            return;

        if (! files.isEmpty())
            self->addFiles (files);

        completion (files.size());
    });
}

void InspectSession::nfAnalyze (const juce::Array<juce::var>& args, pagehost::Completion completion)
{
    if (const auto* track = findTrack (stringArgument (args, 0).value_or (currentId)))
    {
        const auto busy = track->status == kLoading || track->status == kAnalyzing;
        const auto unreadable = track->status == kError && ! (track->duration > 0.0);

        if (! busy && ! unreadable)
            analyze (track->id);
    }

    completion (true);
}

void InspectSession::nfSelect (const juce::Array<juce::var>& args, pagehost::Completion completion)
{
    if (const auto id = stringArgument (args, 0))
        select (*id);

    completion (true);
}

void InspectSession::nfRemove (const juce::Array<juce::var>& args, pagehost::Completion completion)
{
    const auto id = stringArgument (args, 0).value_or (juce::String());
    const auto found = std::find_if (tracks.begin(), tracks.end(), [&] (const auto& track) { return track->id == id; });

    if (found == tracks.end())
    {
        completion (true);
        return;
    }

    const auto index = (size_t) std::distance (tracks.begin(), found);
    tracks.erase (found);

    if (id == currentId)
    {
        resumeWhenLoaded = false;

        if (transport.isPlaying())
            transport.stop();

        emitTransport();
        unloadPlayback();

        currentId = tracks.empty() ? juce::String() : tracks[std::min (index, tracks.size() - 1)]->id;

        if (currentId.isNotEmpty())
            ensurePlayback (currentId);

        emitTransport();
    }

    emitLibrary();
    completion (true);
}

void InspectSession::nfPlay (const juce::Array<juce::var>& args, pagehost::Completion completion)
{
    play (! args.isEmpty() && args.getReference (0).isBool() && (bool) args.getReference (0));
    completion (true);
}

void InspectSession::nfSeek (const juce::Array<juce::var>& args, pagehost::Completion completion)
{
    if (const auto seconds = numberArgument (args, 0); seconds && playbackSource != nullptr)
        transport.setPosition (std::clamp (*seconds, 0.0, transport.getLengthInSeconds()));

    emitTransport();
    completion (true);
}

void InspectSession::nfVolume (const juce::Array<juce::var>& args, pagehost::Completion completion)
{
    if (const auto value = numberArgument (args, 0))
        volume = (float) std::clamp (*value, 0.0, 1.0);

    applyOutputGain();
    completion (true);
}

// ins_setSetting(name, value): both texts; true once stored.
void InspectSession::nfSetSetting (const juce::Array<juce::var>& args, pagehost::Completion completion)
{
    const auto valid = args.size() == 2 && args[0].isString() && args[1].isString();
    completion (valid && pageSettings.set (args[0].toString(), args[1].toString()));
}

void InspectSession::nfGain (const juce::Array<juce::var>& args, pagehost::Completion completion)
{
    // Anything given that is not a finite number (JSON turns NaN and infinities into null)
    // means 0 dB.
    if (! args.isEmpty())
    {
        const auto& value = args.getReference (0);
        const auto db = isNumber (value) ? (double) value : 0.0;
        gainDb = std::isfinite (db) ? std::clamp (db, kMinGainDb, kMaxGainDb) : 0.0;
    }

    applyOutputGain();
    completion (true);
}

std::vector<const InspectSession::Track*> InspectSession::chosenTracks (const juce::var& ids) const
{
    std::vector<const Track*> chosen;

    for (const auto& track : tracks)
        if (! ids.isArray() || ids.getArray()->contains (juce::var (track->id)))
            chosen.push_back (track.get());

    return chosen;
}

// The figures corvane-report gives for the chosen tracks as an album (every track when no
// list of ids is given), plus how many of them have no figures yet (not analysed, or
// unreadable); the target by the page's id, the page's default when it is unknown.
void InspectSession::nfAlbum (const juce::Array<juce::var>& args, pagehost::Completion completion)
{
    const auto target = report::parseTarget (stringArgument (args, 1).value_or ("streaming").toStdString())
                            .value_or (*report::parseTarget ("streaming"));

    std::vector<AlbumMember> members;
    int waiting = 0;

    for (const auto* track : chosenTracks (args.isEmpty() ? juce::var() : args.getReference (0)))
    {
        if (track->measured == nullptr)
            ++waiting;
        else
            members.push_back ({ track->id, track->name, &track->measured->report, &track->measured->blocks });
    }

    auto summary = albumSummaryVar (members, target);
    summary.getDynamicObject()->setProperty ("waiting", waiting);
    completion (summary);
}

namespace
{
    // The page's pictures for a report: PNG data URLs with a title, nothing else.
    std::vector<report::HtmlPicture> picturesFrom (const juce::var& list)
    {
        std::vector<report::HtmlPicture> pictures;
        if (const auto* array = list.getArray())
            for (const auto& item : *array)
                if (item["title"].isString() && report::isPngDataUrl (item["png"].toString()))
                    pictures.push_back ({ item["title"].toString(), item["png"].toString() });
        return pictures;
    }
} // namespace

// Writes a shared report of one track or of the album, as corvane-report --html does, with
// the page's verdicts and pictures. It is made before the save dialog opens, so it shows
// what the user saw when asking. Answers true once written, false when there is nothing to
// report or the dialog was cancelled, or the sentence to show when the file could not be
// written.
void InspectSession::nfSaveReport (const juce::Array<juce::var>& args, pagehost::Completion completion)
{
    const auto request = args.isEmpty() ? juce::var() : args.getReference (0);
    const bool album = request["kind"].toString() == "album";
    const auto target = report::parseTarget (request["target"].toString().toStdString())
                            .value_or (*report::parseTarget ("streaming"));

    report::HtmlDocument document;
    document.generator = "Corvane Inspect";
    document.date = report::reportDate (juce::Time::getCurrentTime());
    document.target = target;
    std::vector<report::AlbumTrack> albumTracks;
    juce::String firstTitle;

    for (const auto* track : chosenTracks (request["ids"].isArray() ? request["ids"] : juce::var (juce::Array<juce::var>())))
    {
        if (track->measured == nullptr)
            continue;

        report::FileReport file;
        file.name = track->name.toStdString();
        file.report = track->measured->report;
        report::HtmlTrack entry { report::jsonEntry (file, target), request["verdicts"][juce::Identifier (track->id)], {} };
        if (! album)
            entry.pictures = picturesFrom (request["pictures"]);
        document.tracks.push_back (std::move (entry));
        albumTracks.push_back ({ file.name, &track->measured->report, &track->measured->blocks });
        if (firstTitle.isEmpty())
            firstTitle = track->title;
    }

    if (document.tracks.empty() || (! album && document.tracks.size() != 1) || ! hooks.chooseReportFile)
    {
        completion (false);
        return;
    }

    if (album)
    {
        document.album = report::albumJson (report::albumOf (albumTracks), target)["album"];
        document.albumPictures = picturesFrom (request["pictures"]);
    }

    const auto html = report::htmlReport (document);
    const auto name = (album ? juce::String ("Album") : firstTitle) + " report.html";

    hooks.chooseReportFile (juce::File::createLegalFileName (name), [completion, html] (const juce::File& chosen)
    {
        if (chosen == juce::File())
        {
            completion (false);
            return;
        }

        const auto file = chosen.hasFileExtension ("html;htm") ? chosen : chosen.withFileExtension ("html");
        if (file.replaceWithText (html, false, false, "\n"))
            completion (true);
        else
            completion ("The report could not be saved there. Choose another folder.");
    });
}

void InspectSession::nfReveal (const juce::Array<juce::var>& args, pagehost::Completion completion)
{
    if (const auto* track = findTrack (stringArgument (args, 0).value_or (currentId)))
        if (hooks.reveal)
            hooks.reveal (track->file);

    completion (true);
}

void InspectSession::nfOpenUrl (const juce::Array<juce::var>& args, pagehost::Completion completion)
{
    const auto url = stringArgument (args, 0).value_or (juce::String());
    completion (hooks.openUrl ? hooks.openUrl (url) : false);
}

//==============================================================================
void InspectSession::emitLibrary()
{
    emit ("ins_library", libraryVar());
}

void InspectSession::emitTransport()
{
    emit ("ins_transport", transportVar());
}

void InspectSession::emitProgress (const Track& track)
{
    emit ("ins_progress", trackVar (track));
}

void InspectSession::emit (const juce::String& name, const juce::var& payload)
{
    if (hooks.emit)
        hooks.emit (name, payload);
}

juce::var InspectSession::trackVar (const Track& track)
{
    return objectVar ({
        { "id", track.id },
        { "name", track.name },
        { "title", track.title },
        { "format", track.format },
        { "status", track.status },
        { "sampleRate", track.sampleRate > 0.0 ? juce::var (track.sampleRate) : juce::var() },
        { "channels", track.channels >= 1 ? juce::var (track.channels) : juce::var() },
        { "duration", track.duration > 0.0 ? juce::var (track.duration) : juce::var() },
        { "progress", track.progress },
        { "stage", track.stage },
        { "error", track.error.isNotEmpty() ? juce::var (track.error) : juce::var() },
        { "hasReport", ! track.report.isVoid() },
        { "generation", track.generation },
    });
}

juce::var InspectSession::libraryVar() const
{
    juce::Array<juce::var> list;
    for (const auto& track : tracks)
        list.add (trackVar (*track));

    return objectVar ({ { "tracks", list }, { "currentId", currentId }, { "canReveal", true }, { "audio", audioReady } });
}

juce::var InspectSession::transportVar() const
{
    const auto attached = playbackSource != nullptr;
    auto duration = 0.0;

    if (attached)
        duration = transport.getLengthInSeconds();
    else if (const auto* track = findTrack (currentId))
        duration = track->duration;

    return objectVar ({ { "playing", transport.isPlaying() },
                        { "position", attached ? transport.getCurrentPosition() : 0.0 },
                        { "duration", duration },
                        { "currentId", currentId } });
}

InspectSession::Track* InspectSession::findTrack (const juce::String& id) const
{
    const auto found = std::find_if (tracks.begin(), tracks.end(), [&] (const auto& track) { return track->id == id; });
    return found != tracks.end() ? found->get() : nullptr;
}
} // namespace insapp
