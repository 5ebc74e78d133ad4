#include "AppFixtures.h"
#include "SessionHarness.h"
#include "common/VarKeys.h"

#include <cmath>
#include <functional>
#include <limits>

using harness::files;
using harness::Page;

namespace
{
juce::StringArray ids (const juce::var& library)
{
    juce::StringArray list;
    for (const auto& track : *library["tracks"].getArray())
        list.add (track["id"].toString());
    return list;
}

} // namespace

TEST (Library, AddingReportsRefusedFilesAndSelectsTheFirstAdded)
{
    struct Case
    {
        const char* what;
        juce::Array<juce::File> files;
        juce::StringArray added;
        const char* error; // nullptr: no ins_error
    };

    const auto& f = files();

    // Only regular files, links followed: opening a pipe or a device can wait for ever.
    fixtures::TempDir dir;
    const fixtures::Fifo pipe (dir.file ("pipe.wav"));
    ASSERT_TRUE (pipe.exists());
    ASSERT_TRUE (dir.file ("pipe.wav").createSymbolicLink (dir.file ("pipe-link.mp3"), false));
    ASSERT_TRUE (f.stereoWav.createSymbolicLink (dir.file ("link.wav"), false));

    const Case cases[] = {
        { "folder and WAV", { f.folder, f.stereoWav }, { "t2" }, "Skipped files that are not audio." },
        { "pipe and a link to one", { dir.file ("pipe.wav"), dir.file ("pipe-link.mp3") }, {},
          "That is not an audio file. Try WAV, AIFF, MP3, FLAC, M4A, AAC, Ogg Vorbis, Opus or CAF." },
        { "link to a WAV", { dir.file ("link.wav") }, { "t2" }, nullptr },
        { "text only", { f.text }, {}, "That is not an audio file. Try WAV, AIFF, MP3, FLAC, M4A, AAC, Ogg Vorbis, Opus or CAF." },
        { "missing file and empty path", { f.folder.getSiblingFile ("gone.wav"), juce::File() }, {},
          "That is not an audio file. Try WAV, AIFF, MP3, FLAC, M4A, AAC, Ogg Vorbis, Opus or CAF." },
        { "two audio files", { f.monoWav, f.mp3 }, { "t2", "t3" }, nullptr },
        { "nothing", {}, {}, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Page page (CORVANE_ALSA_NULL_CONFIG);
        page.add (f.smallWav); // t1, selected
        const auto before = page.events.size();

        page.session->addFiles (c.files);

        const auto library = page.session->libraryVar();
        auto expected = juce::StringArray { "t1" };
        expected.addArray (c.added);
        EXPECT_EQ (ids (library), expected);
        EXPECT_EQ (library["currentId"].toString(), c.added.isEmpty() ? "t1" : c.added[0]);

        const auto errors = page.payloads ("ins_error", before);
        ASSERT_EQ (errors.size(), c.error != nullptr ? 1u : 0u);
        if (c.error != nullptr)
            EXPECT_EQ (errors[0].toString(), c.error);

        ASSERT_FALSE (page.events.empty());
        EXPECT_EQ (page.events.back().name, "ins_library");

        for (const auto& id : c.added)
        {
            const auto track = page.track (id);
            EXPECT_EQ (track["status"].toString(), "loading");
            EXPECT_EQ (track["stage"].toString(), "Reading file");
        }
    }
}

TEST (Library, TrackObjectsDescribeTheFileOnceProbed)
{
    Page page (CORVANE_ALSA_NULL_CONFIG);
    const auto id = page.add (files().sixChannels);

    const auto loading = page.track (id);
    EXPECT_EQ (testvars::keysOf (loading), juce::StringArray ({ "id", "name", "title", "format", "status", "sampleRate", "channels",
                                                     "duration", "progress", "stage", "error", "hasReport", "generation" }));
    EXPECT_EQ (loading["name"].toString(), "surround.wav");
    EXPECT_EQ (loading["title"].toString(), "surround");
    EXPECT_EQ (loading["format"].toString(), "WAV");
    EXPECT_TRUE (loading["sampleRate"].isVoid());
    EXPECT_TRUE (loading["channels"].isVoid());
    EXPECT_TRUE (loading["duration"].isVoid());
    EXPECT_TRUE (loading["error"].isVoid());
    EXPECT_FALSE ((bool) loading["hasReport"]);

    ASSERT_TRUE (page.waitForStatus (id, "ready"));
    const auto ready = page.track (id);
    EXPECT_EQ ((double) ready["sampleRate"], 48000.0);
    EXPECT_EQ ((int) ready["channels"], 6);
    EXPECT_NEAR ((double) ready["duration"], 1.0, 1e-9);
    EXPECT_EQ (ready["stage"].toString(), "");
    EXPECT_EQ (page.events.back().name, "ins_library");
}

TEST (Library, IdsRunOnAndAreNeverReused)
{
    Page page (CORVANE_ALSA_NULL_CONFIG);
    EXPECT_EQ (page.add (files().stereoWav), "t1");
    EXPECT_EQ (page.add (files().stereoWav), "t2"); // the same file twice is two tracks

    page.call ("ins_remove", { "t2" });
    page.call ("ins_remove", { "t1" });
    EXPECT_EQ (page.add (files().monoWav), "t3");
    EXPECT_EQ (ids (page.session->libraryVar()), juce::StringArray ({ "t3" }));
}

TEST (Library, RemovingATrackKeepsTheSelectionOnANeighbour)
{
    struct Case
    {
        int tracks;
        const char* select;
        const char* remove;
        const char* current;
        juce::StringArray left;
    };

    const Case cases[] = {
        { 3, "t2", "t2", "t3", { "t1", "t3" } }, // the middle one: the track that followed it
        { 3, "t3", "t3", "t2", { "t1", "t2" } }, // the last one: the new last
        { 1, "t1", "t1", "", {} },               // the only one: none
        { 3, "t1", "t2", "t1", { "t1", "t3" } }, // another one: the selection stays
        { 2, "t1", "t9", "t1", { "t1", "t2" } }, // an unknown id: nothing changes
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.tracks) + " tracks, remove " + c.remove);
        Page page (CORVANE_ALSA_NULL_CONFIG);

        for (int i = 0; i < c.tracks; ++i)
            page.add (files().smallWav);

        page.call ("ins_select", { c.select });
        const auto before = page.events.size();

        EXPECT_EQ (page.call ("ins_remove", { c.remove }), juce::var (true));

        const auto library = page.session->libraryVar();
        EXPECT_EQ (library["currentId"].toString(), c.current);
        EXPECT_EQ (ids (library), c.left);

        if (juce::String (c.remove) == c.select)
        {
            const auto transports = page.payloads ("ins_transport", before);
            ASSERT_FALSE (transports.empty());
            EXPECT_EQ (transports.back()["currentId"].toString(), c.current);
            EXPECT_EQ (page.events.back().name, "ins_library");
        }
    }
}

TEST (Library, GetStateAnswersTheLibraryThenSendsTheTransport)
{
    Page page (CORVANE_ALSA_NULL_CONFIG);
    const auto id = page.add (files().stereoWav);
    ASSERT_TRUE (page.waitForStatus (id, "ready"));
    const auto before = page.events.size();

    const auto state = page.call ("ins_getState");

    EXPECT_EQ (testvars::keysOf (state), juce::StringArray ({ "tracks", "currentId", "canReveal", "audio" }));
    EXPECT_EQ (ids (state), juce::StringArray ({ id }));
    EXPECT_EQ (state["currentId"].toString(), id);
    EXPECT_TRUE ((bool) state["canReveal"]);

    ASSERT_EQ (page.events.size(), before + 1);
    const auto& transport = page.events.back();
    EXPECT_EQ (transport.name, "ins_transport");
    EXPECT_EQ (testvars::keysOf (transport.payload), juce::StringArray ({ "playing", "position", "duration", "currentId" }));
    EXPECT_FALSE ((bool) transport.payload["playing"]);
    EXPECT_EQ ((double) transport.payload["duration"], 1.0); // the track's, while no audio is attached
    EXPECT_EQ (transport.payload["currentId"].toString(), id);
}

TEST (Library, DragsAndDropsGoThroughTheSameChecks)
{
    Page page (CORVANE_ALSA_NULL_CONFIG);
    const auto wav = files().stereoWav.getFullPathName();

    EXPECT_FALSE (page.session->isInterestedInFileDrag ({}));
    EXPECT_FALSE (page.session->isInterestedInFileDrag ({ files().text.getFullPathName() }));
    EXPECT_TRUE (page.session->isInterestedInFileDrag ({ files().text.getFullPathName(), wav }));

    page.session->fileDragEnter ({ wav }, 10, 10);
    page.session->fileDragExit ({ wav });
    page.session->fileDragEnter ({ wav }, 10, 10);
    page.session->filesDropped ({ files().folder.getFullPathName(), "relative/song.wav", wav }, 10, 10);

    std::vector<juce::var> drags;
    for (const auto& event : page.events)
        if (event.name == "ins_drag")
            drags.push_back (event.payload);

    EXPECT_EQ (drags, (std::vector<juce::var> { true, false, true, false }));
    EXPECT_EQ (ids (page.session->libraryVar()), juce::StringArray ({ "t1" }));
    EXPECT_EQ (page.payloads ("ins_error"), std::vector<juce::var> { "Skipped files that are not audio." });
}

TEST (Library, TheOpenDialogAddsItsFilesAndAnswersTheirCount)
{
    Page page (CORVANE_ALSA_NULL_CONFIG);

    const auto chosen = page.start ("ins_open");
    ASSERT_TRUE (page.pendingChooser != nullptr);
    EXPECT_FALSE (chosen->has_value()); // answers only when the dialog closes
    page.pendingChooser ({ files().stereoWav, files().monoWav });
    ASSERT_TRUE (chosen->has_value());
    EXPECT_EQ (**chosen, juce::var (2));
    EXPECT_EQ (ids (page.session->libraryVar()), juce::StringArray ({ "t1", "t2" }));

    const auto cancelled = page.start ("ins_open");
    page.pendingChooser ({});
    EXPECT_EQ (**cancelled, juce::var (0));

    // A dialog that closes after the session is gone does nothing and never answers.
    const auto late = page.start ("ins_open");
    auto whenClosed = page.pendingChooser;
    page.session.reset();
    whenClosed ({ files().stereoWav });
    EXPECT_FALSE (late->has_value());
}

TEST (Library, FoldersAddTheAudioFilesBelowThemInPathOrder)
{
    // disc 2/ sorts after disc 1/ and 10.wav before 2.wav (byte order, as corvane-report
    // lists them); hidden files, other files and a link back up the tree add nothing.
    fixtures::TempDir dir;
    const auto album = dir.file ("album");
    for (const auto* name : { "disc 2/01.wav", "disc 1/2.wav", "disc 1/10.wav", "disc 1/.hidden.wav", "cover.jpg", ".meta/x.wav" })
    {
        ASSERT_TRUE (album.getChildFile (name).getParentDirectory().createDirectory());
        ASSERT_TRUE (files().smallWav.copyFileTo (album.getChildFile (name)));
    }
    ASSERT_TRUE (album.createSymbolicLink (album.getChildFile ("disc 1/loop"), false));
    ASSERT_TRUE (dir.file ("empty").createDirectory());

    Page page (CORVANE_ALSA_NULL_CONFIG);
    page.session->addFiles ({ album, dir.file ("empty") });

    juce::StringArray names;
    const auto library = page.session->libraryVar();
    for (const auto& track : *library["tracks"].getArray())
        names.add (track["name"].toString());
    EXPECT_EQ (names, juce::StringArray ({ "10.wav", "2.wav", "01.wav" }));
    EXPECT_EQ (page.payloads ("ins_error"), std::vector<juce::var> { "Skipped files that are not audio." });
    EXPECT_TRUE (page.session->isInterestedInFileDrag ({ album.getFullPathName() }));

    // The folder dialog adds a chosen folder the same way; an empty folder alone is refused.
    const auto chosen = page.start ("ins_openFolder");
    ASSERT_TRUE (page.pendingFolderChooser != nullptr);
    page.pendingFolderChooser ({ album.getChildFile ("disc 2") });
    EXPECT_EQ (**chosen, juce::var (1));
    EXPECT_EQ (ids (page.session->libraryVar()), juce::StringArray ({ "t1", "t2", "t3", "t4" }));

    const auto before = page.events.size();
    page.session->addFiles ({ dir.file ("empty") });
    EXPECT_EQ (page.payloads ("ins_error", before),
               std::vector<juce::var> { "That is not an audio file. Try WAV, AIFF, MP3, FLAC, M4A, AAC, Ogg Vorbis, Opus or CAF." });
}

TEST (Library, MalformedCallsAreHarmlessAndAnswerTheirDefault)
{
    Page page (CORVANE_ALSA_NULL_CONFIG);
    const auto id = page.add (files().stereoWav);
    ASSERT_TRUE (page.waitForStatus (id, "ready"));

    const auto nan = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        const char* name;
        juce::Array<juce::var> args;
        juce::var result;
    };

    const Case cases[] = {
        { "ins_select", {}, true },
        { "ins_select", { 42 }, true },
        { "ins_select", { "t99" }, true },
        { "ins_remove", {}, true },
        { "ins_remove", { juce::var() }, true },
        { "ins_remove", { "t99" }, true },
        { "ins_analyze", { "t99" }, true },
        { "ins_select", { juce::var (juce::Array<juce::var> { 1, 2 }) }, true },
        { "ins_play", { "yes" }, true },
        { "ins_seek", {}, true },
        { "ins_seek", { "soon" }, true },
        { "ins_seek", { nan }, true },
        { "ins_volume", { "loud" }, true },
        { "ins_volume", { nan }, true },
        { "ins_reveal", { "t99" }, true },
        { "ins_openUrl", {}, false },
        { "ins_openUrl", { 5 }, false },
        { "ins_setSetting", {}, false },
        { "ins_setSetting", { "volume" }, false },
        { "ins_setSetting", { "volume", 5 }, false },
        { "ins_setSetting", { "a name", "5" }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (page.call (c.name, c.args), c.result);
    }

    const auto library = page.session->libraryVar();
    EXPECT_EQ (ids (library), juce::StringArray ({ id }));
    EXPECT_EQ (library["currentId"].toString(), id);
    EXPECT_EQ (page.status (id), "ready");
    EXPECT_TRUE (page.revealed.isEmpty());
    EXPECT_FLOAT_EQ (harness::Access::transport (*page.session).getGain(), 0.64f);

    // Calls that outlive the session answer null.
    auto functions = page.functions;
    page.session.reset();
    auto answered = false;
    functions[0].function ({}, [&] (const juce::var& result) { answered = result.isVoid(); });
    EXPECT_TRUE (answered);
}

TEST (Library, RevealAndLinksAreHandedToTheWindow)
{
    Page page (CORVANE_ALSA_NULL_CONFIG);
    page.session->addFiles ({ files().stereoWav, files().monoWav }); // t1 current

    page.call ("ins_reveal");
    page.call ("ins_reveal", { "t2" });
    EXPECT_EQ (page.revealed, juce::Array<juce::File> ({ files().stereoWav, files().monoWav }));

    EXPECT_EQ (page.call ("ins_openUrl", { "https://example.org/" }), juce::var (true));
    EXPECT_EQ (page.call ("ins_openUrl", { "mailto:someone" }), juce::var (false));
    EXPECT_EQ (page.urls, juce::StringArray ({ "https://example.org/", "mailto:someone" }));
}

TEST (Library, HeadRouteServesTheFirstBytesOfTheFile)
{
    Page page (CORVANE_ALSA_NULL_CONFIG);
    page.session->addFiles ({ files().longWav, files().smallWav }); // t1 t2

    struct Case
    {
        const char* id;
        juce::File file;
        size_t expectedSize;
    };

    const Case cases[] = {
        { "t1", files().longWav, 4194304 },
        { "t2", files().smallWav, (size_t) files().smallWav.getSize() },
    };

    ASSERT_GT (files().longWav.getSize(), 10 * 1000 * 1000);
    ASSERT_LT (files().smallWav.getSize(), 4194304);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const auto head = page.session->headResource (c.id);
        ASSERT_TRUE (head.has_value());
        EXPECT_EQ (head->mimeType, "application/octet-stream");
        ASSERT_EQ (head->data.getSize(), c.expectedSize);

        juce::MemoryBlock whole;
        ASSERT_TRUE (c.file.loadFileAsData (whole));
        EXPECT_EQ (memcmp (head->data.getData(), whole.getData(), c.expectedSize), 0);
    }

    EXPECT_FALSE (page.session->headResource ("t3").has_value());

    // A track's file that has become a pipe since it was added is not opened.
    fixtures::TempDir dir;
    const auto replaced = dir.file ("replaced.wav");
    ASSERT_TRUE (files().smallWav.copyFileTo (replaced));
    page.session->addFiles ({ replaced }); // t3
    ASSERT_TRUE (page.settle());
    ASSERT_TRUE (replaced.deleteFile());
    const fixtures::Fifo pipe (replaced);
    ASSERT_TRUE (pipe.exists());
    EXPECT_FALSE (page.session->headResource ("t3").has_value());
    EXPECT_FALSE (pipe.wasOpened());

    // Nor is any other file put in a track's place after it was added, whoever could
    // write to its folder: neither its first bytes nor its audio reach the page.
    const auto secret = dir.file ("private.wav");
    ASSERT_TRUE (files().stereoWav.copyFileTo (secret));

    const struct
    {
        const char* what;
        std::function<bool (const juce::File&)> replace;
    } swaps[] = {
        { "a link to another file", [&] (const juce::File& f) { return f.deleteFile() && secret.createSymbolicLink (f, false); } },
        { "another file moved over it", [&] (const juce::File& f) { return files().stereoWav.copyFileTo (f.withFileExtension ("tmp")) && f.withFileExtension ("tmp").moveFileTo (f); } },
    };

    for (const auto& swap : swaps)
    {
        SCOPED_TRACE (swap.what);
        const auto added = dir.file (juce::String (swap.what).replaceCharacter (' ', '-') + ".wav");
        ASSERT_TRUE (files().smallWav.copyFileTo (added));
        const auto id = page.add (added);
        ASSERT_TRUE (page.waitForStatus (id, "ready"));
        ASSERT_TRUE (page.session->headResource (id).has_value());

        ASSERT_TRUE (swap.replace (added));
        EXPECT_FALSE (page.session->headResource (id).has_value());

        page.call ("ins_analyze", { id });
        ASSERT_TRUE (page.waitForStatus (id, "error"));
        EXPECT_EQ (page.track (id)["error"].toString(), "This file was replaced after it was added. Add it again to inspect it.");
    }

    EXPECT_FALSE (page.session->headResource ("").has_value());
    EXPECT_FALSE (page.session->headResource ("../t1").has_value());
}
