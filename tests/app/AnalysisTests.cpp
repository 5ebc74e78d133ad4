#include "AppFixtures.h"
#include "SessionHarness.h"
#include "common/VarKeys.h"
#include "inspection/Inspection.h"

#include <algorithm>

using harness::files;
using harness::Page;

namespace
{
// Adds a file, waits for its probe and asks for its analysis as the page does.
juce::String addAndAnalyze (Page& page, const juce::File& file)
{
    const auto id = page.add (file);
    EXPECT_TRUE (page.waitForStatus (id, "ready"));
    page.call ("ins_analyze", { id });
    return id;
}

bool mentions (const harness::Event& event, const juce::String& id)
{
    if (event.name == "ins_library")
    {
        for (const auto& track : *event.payload["tracks"].getArray())
            if (track["id"].toString() == id)
                return true;

        return false;
    }

    return event.payload["id"].toString() == id;
}
} // namespace

TEST (Analysis, ProgressRunsThroughDecodingAndAnalysisToTheReport)
{
    struct Case
    {
        const char* what;
        juce::File file;
        int reportChannels;
        int trackChannels;
    };

    const Case cases[] = {
        { "stereo WAV", files().stereoWav, 2, 2 },
        { "MP3", files().mp3, 2, 2 },
        { "mono WAV", files().monoWav, 1, 1 },
        { "5.1 WAV", files().sixChannels, 6, 6 }, // measured over every channel
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Page page (CORVANE_ALSA_NULL_CONFIG);
        const auto start = page.events.size();
        const auto id = addAndAnalyze (page, c.file);

        ASSERT_TRUE (page.waitForStatus (id, "analyzed"));

        const auto progress = page.payloads ("ins_progress", start);
        ASSERT_GE (progress.size(), 3u);

        const auto& first = progress.front();
        EXPECT_EQ (first["status"].toString(), "analyzing");
        EXPECT_EQ ((double) first["progress"], 0.0);
        EXPECT_EQ (first["stage"].toString(), "Reading file");
        EXPECT_EQ ((int) first["generation"], 1);

        auto last = 0.0;
        juce::StringArray stages;

        for (size_t i = 1; i + 1 < progress.size(); ++i)
        {
            const auto value = (double) progress[i]["progress"];
            const auto stage = progress[i]["stage"].toString();
            EXPECT_GE (value, last) << stage;
            last = value;

            if (stage == "Reading file")
            {
                EXPECT_GE (value, 0.02);
                EXPECT_LE (value, 0.40);
                EXPECT_TRUE (stages.isEmpty()) << "decoding after analysis";
            }
            else
            {
                EXPECT_GE (value, 0.40) << stage;
                EXPECT_LE (value, 1.0) << stage;
                stages.add (stage);
            }
        }

        EXPECT_TRUE (stages.contains ("Scanning peaks"));
        EXPECT_TRUE (stages.contains ("Integrated loudness"));

        const auto& done = progress.back();
        EXPECT_EQ (done["status"].toString(), "analyzed");
        EXPECT_EQ ((double) done["progress"], 1.0);
        EXPECT_EQ (done["stage"].toString(), "");
        EXPECT_TRUE ((bool) done["hasReport"]);
        EXPECT_EQ ((int) done["channels"], c.trackChannels);

        const auto reports = page.payloads ("ins_report", start);
        ASSERT_EQ (reports.size(), 1u);
        EXPECT_EQ (testvars::keysOf (reports[0]), juce::StringArray ({ "id", "report" }));
        EXPECT_EQ (reports[0]["id"].toString(), id);

        const auto report = reports[0]["report"];
        EXPECT_EQ (testvars::keysOf (report), juce::StringArray ({ "sampleRate", "duration", "channels", "layout", "measuredChannels",
                                                       "stereoChannels", "numSamples", "silent", "lufs",
                                                       "lra", "maxShortTerm", "shortTerm", "samplePeakDb", "truePeakDb",
                                                       "rmsDb", "crestDb", "plr", "blockCrestDb", "clipping", "stereo",
                                                       "spectrum", "bands", "goniometer", "waveform" }));
        EXPECT_EQ ((int) report["channels"], c.reportChannels);
        EXPECT_FALSE ((bool) report["silent"]);
        EXPECT_TRUE (report["lufs"].isDouble());
        EXPECT_EQ (report["waveform"].size(), 2 * insapp::kWaveformPoints);

        // The report arrives first, then the finished track, then the library.
        const auto reportAt = std::find_if (page.events.begin() + (long) start, page.events.end(),
                                            [] (const auto& event) { return event.name == "ins_report"; });
        ASSERT_GE (std::distance (reportAt, page.events.end()), 3);
        EXPECT_EQ ((reportAt + 1)->name, "ins_progress");
        EXPECT_EQ ((reportAt + 2)->name, "ins_library");
        EXPECT_EQ (page.track (id)["generation"], juce::var (1));
    }
}

TEST (Analysis, OnlyTheLatestAnalysisOfATrackIsApplied)
{
    Page page (CORVANE_ALSA_NULL_CONFIG);
    const auto id = page.add (files().stereoWav);

    // Still loading: nothing starts.
    EXPECT_EQ (page.call ("ins_analyze", { id }), juce::var (true));
    EXPECT_TRUE (page.payloads ("ins_progress").empty());
    EXPECT_EQ ((int) page.track (id)["generation"], 0);

    ASSERT_TRUE (page.waitForStatus (id, "ready"));
    page.call ("ins_analyze"); // the current track
    page.call ("ins_analyze", { id }); // already analysing: nothing more
    EXPECT_EQ ((int) page.track (id)["generation"], 1);
    ASSERT_TRUE (page.waitForStatus (id, "analyzed"));

    // A second analysis started while the first still runs leaves the first one stale.
    const auto start = page.events.size();
    page.session->analyze (id);
    page.session->analyze (id);
    ASSERT_TRUE (page.settle());

    EXPECT_EQ (page.status (id), "analyzed");
    EXPECT_EQ ((int) page.track (id)["generation"], 3);
    EXPECT_EQ (page.payloads ("ins_report", start).size(), 1u);

    const auto progress = page.payloads ("ins_progress", start);
    ASSERT_FALSE (progress.empty());
    EXPECT_EQ ((int) progress.front()["generation"], 2); // announced as it started
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_EQ ((int) progress[i]["generation"], 3);
}

TEST (Analysis, RemovingATrackSilencesItsRunningJobs)
{
    Page page (CORVANE_ALSA_NULL_CONFIG);
    const auto id = page.add (files().longWav);
    ASSERT_TRUE (page.waitForStatus (id, "ready"));
    page.call ("ins_play", { true });      // starts a playback decode
    page.call ("ins_analyze", { id });     // and an analysis
    const auto other = page.add (files().smallWav);
    page.call ("ins_select", { id });

    page.call ("ins_remove", { id });
    const auto removedAt = page.events.size();
    ASSERT_TRUE (page.settle());

    for (auto i = removedAt; i < page.events.size(); ++i)
        EXPECT_FALSE (mentions (page.events[i], id)) << page.events[i].name;

    EXPECT_EQ (page.session->libraryVar()["currentId"].toString(), other);
    EXPECT_EQ (harness::Access::playbackBuffer (*page.session), nullptr);
}

TEST (Analysis, AnUnreadableFileIsNeverAnalysed)
{
    Page page (CORVANE_ALSA_NULL_CONFIG);
    const auto id = page.add (files().emptyWav);
    ASSERT_TRUE (page.waitForStatus (id, "error"));

    const auto track = page.track (id);
    EXPECT_EQ (track["error"].toString(), "This file could not be read. Try WAV, AIFF, MP3, FLAC, M4A, AAC, Ogg Vorbis, Opus or CAF.");
    EXPECT_EQ (track["stage"].toString(), "Reading file");
    EXPECT_TRUE (track["duration"].isVoid());

    EXPECT_EQ (page.call ("ins_analyze", { id }), juce::var (true));
    page.call ("ins_play", { true });
    ASSERT_TRUE (page.settle());

    EXPECT_TRUE (page.payloads ("ins_progress").empty());
    EXPECT_EQ (page.status (id), "error");
    EXPECT_EQ ((int) page.track (id)["generation"], 0);
    EXPECT_EQ (harness::Access::playbackBuffer (*page.session), nullptr);
}

TEST (Analysis, DestroyingTheSessionDropsResultsStillOnTheWay)
{
    auto page = std::make_unique<Page> (CORVANE_ALSA_NULL_CONFIG);
    const auto id = addAndAnalyze (*page, files().longWav);
    page->add (files().mp3);
    auto& events = page->events;
    const auto count = events.size();

    page->session.reset(); // waits for the jobs; what they post finds no session
    harness::drain();
    EXPECT_EQ (events.size(), count);
}

TEST (Analysis, SavingAReportWritesTheTrackOnceAnalysedWhereTheUserChooses)
{
    Page page (CORVANE_ALSA_NULL_CONFIG);
    const auto id = page.add (files().stereoWav);
    const auto request = [&] (const juce::String& kind)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("kind", kind);
        object->setProperty ("ids", juce::Array<juce::var> { id });
        object->setProperty ("target", "apple");
        return juce::var (object);
    };

    // Nothing to report before the analysis: no dialog.
    EXPECT_EQ (page.call ("ins_saveReport", { request ("track") }), juce::var (false));
    EXPECT_EQ (page.pendingReportChooser, nullptr);

    ASSERT_TRUE (page.waitForStatus (id, "ready"));
    page.call ("ins_analyze", { id });
    ASSERT_TRUE (page.waitForStatus (id, "analyzed"));

    fixtures::TempDir dir;
    const struct
    {
        const char* what;
        juce::File chosen;
        juce::var answer;
        juce::File written;
    } cases[] = {
        { "cancelled", juce::File(), false, juce::File() },
        { "a name without .html gets it", dir.file ("mine"), true, dir.file ("mine.html") },
        { "a folder that cannot hold it", files().text.getChildFile ("report.html"),
          "The report could not be saved there. Choose another folder.", juce::File() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto answer = page.start ("ins_saveReport", { request ("track") });
        ASSERT_NE (page.pendingReportChooser, nullptr);
        EXPECT_EQ (page.suggestedReportName, files().stereoWav.getFileNameWithoutExtension() + " report.html");
        EXPECT_FALSE (answer->has_value()); // answers when the dialog closes
        page.pendingReportChooser (c.chosen);
        ASSERT_TRUE (answer->has_value());
        EXPECT_EQ (**answer, c.answer);

        if (c.written != juce::File())
        {
            const auto html = c.written.loadFileAsString();
            EXPECT_TRUE (html.contains ("<h2>" + files().stereoWav.getFileName() + "</h2>"));
            EXPECT_TRUE (html.contains ("target apple"));
        }
    }

    // The album of one track names the album.
    page.start ("ins_saveReport", { request ("album") });
    EXPECT_EQ (page.suggestedReportName, "Album report.html");
}
