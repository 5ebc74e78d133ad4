#include "common/AudioFixtures.h"
#include "report/FileReport.h"
#include "report/Inputs.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// A temporary folder with tones and non-audio files written into it.
struct TempFolder
{
    fixtures::TempDir dir;
    juce::File root = dir.file ({});

    juce::File writeSine (const juce::String& relativePath, double seconds, float amplitude, int channels = 2) const
    {
        const auto file = root.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();

        const int numSamples = (int) (seconds * 48000.0);
        juce::AudioBuffer<float> buffer (channels, numSamples);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (ch, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 48000.0));

        EXPECT_TRUE (fixtures::writeWav (file, buffer, 48000.0, 24));
        return file;
    }

    juce::File writeText (const juce::String& relativePath) const
    {
        const auto file = root.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("not audio");
        return file;
    }
};

struct Run
{
    int exitCode = -1;
    std::string raw; // stdout's bytes
    juce::String out;
};

// Runs the tool through the shell, so that arguments may be any bytes.
Run runTool (const std::vector<std::string>& args)
{
    std::string command = CORVANE_REPORT_BIN;

    for (const auto& arg : args)
    {
        command += " '";
        for (const auto c : arg)
            command += c == '\'' ? std::string ("'\\''") : std::string (1, c);
        command += "'";
    }

    Run run;
    auto* pipe = popen ((command + " 2>/dev/null").c_str(), "r");

    if (pipe == nullptr)
        return run;

    char chunk[4096];
    for (size_t n; (n = fread (chunk, 1, sizeof (chunk), pipe)) > 0;)
        run.raw.append (chunk, n);

    const auto status = pclose (pipe);
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    run.out = juce::String::fromUTF8 (run.raw.data(), (int) run.raw.size());
    return run;
}

std::string pathOf (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// Undoes the JSON name escape: U+DC80 to U+DCFF are the bytes that were not UTF-8.
std::string bytesOf (const juce::String& name)
{
    std::string bytes;

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c >= 0xdc80 && c <= 0xdcff)
            bytes += (char) (c - 0xdc00);
        else
            bytes += juce::String::charToString (c).toStdString();
    }

    return bytes;
}

// A WAV of 16-bit mono silence at 8 kHz whose data is a hole in a sparse file, so that
// any length costs no disk.
bool writeSparseSilence (const juce::File& file, juce::int64 samples)
{
    const auto dataBytes = (juce::uint32) (samples * 2);
    juce::MemoryOutputStream header;
    header.write ("RIFF", 4);
    header.writeInt ((int) (36 + dataBytes));
    header.write ("WAVEfmt ", 8);
    header.writeInt (16);
    header.writeShort (1);     // PCM
    header.writeShort (1);     // channels
    header.writeInt (8000);    // rate
    header.writeInt (16000);   // bytes a second
    header.writeShort (2);     // bytes a frame
    header.writeShort (16);    // bits
    header.write ("data", 4);
    header.writeInt ((int) dataBytes);

    return file.replaceWithData (header.getData(), header.getDataSize())
        && ::truncate (file.getFullPathName().toRawUTF8(), (off_t) (header.getDataSize() + dataBytes)) == 0;
}
} // namespace

TEST (Inputs, FoldersExpandToSortedAudioFilesAndMissingPathsBecomeErrors)
{
    TempFolder temp;
    temp.writeSine ("album/b/02.flac.wav", 0.1, 0.5);
    temp.writeSine ("album/a.wav", 0.1, 0.5);
    temp.writeSine ("album/B.aiff", 0.1, 0.5);
    temp.writeText ("album/notes.txt");
    temp.writeText ("album/.hidden.wav");
    temp.root.getChildFile ("empty").createDirectory();

    const auto album = temp.root.getChildFile ("album").getFullPathName();
    // Nothing with an audio name is left out: not a name that is not UTF-8 (Latin-1 here),
    // nor a link that leads nowhere; a link back up the tree is followed once.
    const auto latin1 = pathOf (temp.root) + "/album/caf\xe9.wav";
    ASSERT_TRUE (temp.root.getChildFile ("album/b/02.flac.wav").copyFileTo (juce::File (pathOf (temp.root) + "/album/x.wav")));
    ASSERT_EQ (rename ((pathOf (temp.root) + "/album/x.wav").c_str(), latin1.c_str()), 0);
    ASSERT_EQ (symlink ("../nowhere.wav", (pathOf (temp.root) + "/album/gone.wav").c_str()), 0);
    ASSERT_EQ (symlink ("..", (pathOf (temp.root) + "/album/b/loop").c_str()), 0);

    const auto inputs = report::expandInputs ({ album.toStdString(), pathOf (temp.root.getChildFile ("missing.wav")),
                                                pathOf (temp.root.getChildFile ("empty")), "" });

    ASSERT_EQ (inputs.size(), 8u);
    const auto base = album.toStdString();
    const std::string names[] = { base + "/B.aiff", base + "/a.wav", base + "/b/02.flac.wav", base + "/caf\xe9.wav", base + "/gone.wav" };
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (inputs[i].name, names[i]);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE (inputs[i].error.isEmpty());
    EXPECT_EQ (inputs[3].path, latin1);
    EXPECT_EQ (inputs[4].error, "No such file or folder.");
    EXPECT_EQ (inputs[5].error, "No such file or folder.");
    EXPECT_EQ (inputs[6].error, "No audio files in this folder.");
    EXPECT_EQ (inputs[7].error, "No such file or folder.");
}

// A link loop is no missing file: it says so, named on the command line, through a folder
// that links to itself, or found in a folder scan (which still ends).
TEST (Inputs, LinkLoopsAreNamedAsSuch)
{
    TempFolder temp;
    temp.writeSine ("scan/tone.wav", 0.1, 0.5);
    const auto root = pathOf (temp.root);
    ASSERT_EQ (symlink ("b.wav", (root + "/scan/a.wav").c_str()), 0);
    ASSERT_EQ (symlink ("a.wav", (root + "/scan/b.wav").c_str()), 0);
    ASSERT_EQ (symlink ("self.wav", (root + "/self.wav").c_str()), 0);
    ASSERT_EQ (symlink ("circle", (root + "/circle").c_str()), 0);

    const auto inputs = report::expandInputs ({ root + "/self.wav", root + "/circle/x.wav", root + "/scan/a.wav", root + "/scan" });

    const juce::String loop = "Too many levels of links.";
    ASSERT_EQ (inputs.size(), 6u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (inputs[i].error, loop) << inputs[i].name;
    EXPECT_EQ (inputs[3].name, root + "/scan/a.wav");
    EXPECT_EQ (inputs[4].name, root + "/scan/b.wav");
    EXPECT_EQ (inputs[5].name, root + "/scan/tone.wav");
    EXPECT_TRUE (inputs[5].error.isEmpty());

    const auto run = runTool ({ root + "/self.wav" });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.out, juce::String (root) + "/self.wav\n  Error: " + loop + "\n");
}

TEST (FileReport, TextBlockShowsDashesForValuesThatDoNotExist)
{
    TempFolder temp;
    const auto silent = temp.writeSine ("silent.wav", 2.0, 0.0f);
    const auto text = report::formatText (report::analyseInput ({ "silent.wav", pathOf (silent), {} }));

    const juce::String dash = juce::CharPointer_UTF8 ("\xe2\x80\x94");
    EXPECT_TRUE (text.contains ("Integrated loudness    " + dash)) << text;
    EXPECT_TRUE (text.contains ("True peak              " + dash)) << text;
    EXPECT_TRUE (text.contains ("Sample peak            " + dash)) << text;
    EXPECT_TRUE (text.contains ("Clipping               none")) << text;
    EXPECT_TRUE (text.contains ("48 kHz, stereo, 0:02")) << text;
}

TEST (FileReport, TextBlockShowsMeasuredValues)
{
    TempFolder temp;
    // A 1 kHz sine at -20 dBFS peak on both channels reads about -20 LUFS.
    const auto tone = temp.writeSine ("tone.wav", 5.0, 0.1f);
    const auto result = report::analyseInput ({ "tone.wav", pathOf (tone), {} });
    ASSERT_TRUE (result.report.has_value()) << result.error;
    EXPECT_NEAR (result.report->lufs, -20.0, 0.1);

    const auto text = report::formatText (result);
    EXPECT_TRUE (text.contains ("Integrated loudness    -20.0 LUFS")) << text;
    EXPECT_TRUE (text.contains ("Sample peak            -20.0 dBFS")) << text;
    EXPECT_TRUE (text.contains ("Correlation            1.00")) << text;
}

TEST (ReportTool, JsonKeepsCommandLineOrderAndReportsFailures)
{
    TempFolder temp;
    const auto loud = temp.writeSine ("loud.wav", 3.0, 0.5f);
    const auto quiet = temp.writeSine ("dir/quiet.wav", 3.0, 0.05f, 1);
    const auto text = temp.writeText ("readme.wav");

    const auto run = runTool ({ "--json", "--jobs", "2", pathOf (quiet.getParentDirectory()),
                                pathOf (text), pathOf (loud), pathOf (temp.root.getChildFile ("gone.flac")) });
    EXPECT_EQ (run.exitCode, 1);

    const auto parsed = juce::JSON::parse (run.out);
    ASSERT_TRUE (parsed.isArray()) << run.out;
    ASSERT_EQ (parsed.size(), 4);

    EXPECT_TRUE (parsed[0]["file"].toString().endsWith ("dir/quiet.wav"));
    EXPECT_TRUE (parsed[0]["error"].isVoid());
    EXPECT_EQ ((int) parsed[0]["report"]["channels"], 1);
    EXPECT_TRUE (parsed[0]["report"]["stereo"]["isMono"]);

    EXPECT_EQ (parsed[1]["error"].toString(), "This file could not be read. Try WAV, AIFF, MP3, FLAC, M4A, AAC, Ogg Vorbis, Opus or CAF.");
    EXPECT_TRUE (parsed[1]["report"].isVoid());

    const auto& report = parsed[2]["report"];
    EXPECT_NEAR ((double) report["lufs"], -6.0, 0.1);
    EXPECT_NEAR ((double) report["samplePeakDb"], -6.02, 0.01);
    EXPECT_EQ (report["waveform"].size(), 3200);
    EXPECT_EQ ((juce::int64) report["numSamples"], 144000);

    EXPECT_EQ (parsed[3]["error"].toString(), "No such file or folder.");
}

TEST (ReportTool, ExitStatusSaysWhetherEverythingWasAnalysed)
{
    TempFolder temp;
    const auto tone = temp.writeSine ("tone.wav", 1.0, 0.5f);

    const auto ok = runTool ({ pathOf (tone) });
    EXPECT_EQ (ok.exitCode, 0);
    EXPECT_TRUE (ok.out.startsWith (tone.getFullPathName() + "\n")) << ok.out;

    EXPECT_EQ (runTool ({}).exitCode, 2);
    EXPECT_EQ (runTool ({ "--jobs", "zero", pathOf (tone) }).exitCode, 2);
    EXPECT_EQ (runTool ({ "--help" }).exitCode, 0);
}

// A file longer than 24 hours is an error in the tool's words, the files beside it measured
// (the limit's edges are StreamedAnalysis's tests).
TEST (ReportTool, FilesLongerThanADayAreErrors)
{
    TempFolder temp;
    const auto day = temp.root.getChildFile ("a day and a sample.wav");
    ASSERT_TRUE (writeSparseSilence (day, 24 * 3600 * 8000 + 1));
    const auto tone = temp.writeSine ("tone.wav", 1.0, 0.5f);
    const juce::String tooLong = "This file is longer than 24 hours.";

    const auto run = runTool ({ "--json", pathOf (day), pathOf (tone) });
    EXPECT_EQ (run.exitCode, 1);
    const auto parsed = juce::JSON::parse (run.out);
    ASSERT_EQ (parsed.size(), 2) << run.out;
    EXPECT_EQ (parsed[0]["error"].toString(), tooLong);
    EXPECT_TRUE (parsed[0]["report"].isVoid());
    EXPECT_TRUE (parsed[1]["error"].isVoid());

    EXPECT_TRUE (runTool ({ pathOf (day) }).out.endsWith ("\n  Error: " + tooLong + "\n"));
}

// File names are bytes: one that is not UTF-8 is analysed and written so that its bytes
// come back from the JSON, and one with control characters cannot drive the terminal.
TEST (ReportTool, NamesAreKeptExactlyInJsonAndShownSafelyAsText)
{
    TempFolder temp;
    const auto tone = temp.writeSine ("tone.wav", 1.0, 0.5f);
    const std::string names[] = { "caf\xe9 \xff.wav", "red \x1b[31mflag\nline.wav" };

    for (const auto& name : names)
        ASSERT_EQ (link (pathOf (tone).c_str(), (pathOf (temp.root) + "/" + name).c_str()), 0);

    for (const auto& arguments : { std::vector<std::string> { "--json", pathOf (temp.root) },
                                   std::vector<std::string> { "--json", pathOf (temp.root) + "/" + names[0],
                                                              pathOf (temp.root) + "/" + names[1] } })
    {
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 0);
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (run.raw.data(), (int) run.raw.size()));
        const auto parsed = juce::JSON::parse (run.out);
        ASSERT_TRUE (parsed.isArray()) << run.out;

        std::vector<std::string> files;
        for (const auto& entry : *parsed.getArray())
        {
            files.push_back (bytesOf (entry["file"].toString()));
            EXPECT_TRUE (entry["error"].isVoid()) << files.back();
        }

        EXPECT_NE (std::find (files.begin(), files.end(), pathOf (temp.root) + "/" + names[0]), files.end());
        EXPECT_NE (std::find (files.begin(), files.end(), pathOf (temp.root) + "/" + names[1]), files.end());
    }

    const auto text = runTool ({ pathOf (temp.root) });
    EXPECT_EQ (text.exitCode, 0);
    EXPECT_EQ (text.raw.find ('\x1b'), std::string::npos);
    EXPECT_TRUE (text.out.contains ("/caf\\xe9 \\xff.wav\n")) << text.out;
    EXPECT_TRUE (text.out.contains ("/red \\x1b[31mflag\\x0aline.wav\n")) << text.out;
}

// The text says why a file could not be read where the file system knows, and which
// channels of a multichannel file were measured; the JSON keeps the application's words.
TEST (ReportTool, TextSaysWhyAFileCouldNotBeReadAndWhichChannelsWereMeasured)
{
    TempFolder temp;
    const auto tone = temp.writeSine ("tone.wav", 1.0, 0.5f);
    const auto locked = temp.writeSine ("locked.wav", 1.0, 0.5f);
    ASSERT_EQ (chmod (pathOf (locked).c_str(), 0), 0);
    temp.root.getChildFile ("empty.wav").create();
    const fixtures::Fifo pipe (temp.root.getChildFile ("pipe.wav"));
    ASSERT_EQ (symlink ("nowhere.wav", pathOf (temp.root.getChildFile ("gone.wav")).c_str()), 0);
    ASSERT_TRUE (fixtures::writeWav (temp.root.getChildFile ("six.wav"), fixtures::sines (6, 48000, 48000.0), 48000.0, 16));

    const juce::String couldNotRead = "This file could not be read. Try WAV, AIFF, MP3, FLAC, M4A, AAC, Ogg Vorbis, Opus or CAF.";
    const struct
    {
        const char* name;
        juce::String line;
    } cases[] = {
        { "locked.wav", "  Error: " + couldNotRead + " (permission denied)\n" },
        { "empty.wav", "  Error: " + couldNotRead + " (empty file)\n" },
        { "pipe.wav", "  Error: " + couldNotRead + " (not a regular file)\n" },
        { "gone.wav", "  Error: No such file or folder. (broken link)\n" },
        { "six.wav", juce::String (juce::CharPointer_UTF8 ("48 kHz, channels 1\xe2\x80\x93" "2 of 6, 0:01\n")) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (geteuid() == 0 && juce::String (c.name) == "locked.wav")
            continue; // permissions do not stop root

        const auto run = runTool ({ pathOf (temp.root.getChildFile (c.name)) });
        EXPECT_TRUE (run.out.contains (c.line)) << run.out;

        const auto json = juce::JSON::parse (runTool ({ "--json", pathOf (temp.root.getChildFile (c.name)) }).out);
        EXPECT_FALSE (json[0]["error"].toString().contains ("("));
    }

    EXPECT_FALSE (pipe.wasOpened());
    EXPECT_EQ (runTool ({ pathOf (tone) }).exitCode, 0);
}

// A release check over an album: per file and for the album, the gain to the target and
// whether the true peak then passes; --check turns a failure into exit status 3.
TEST (ReportTool, AlbumAndTargetCheckInJsonCsvAndExitStatus)
{
    TempFolder temp;
    // 1 kHz sines: -20 dBFS peak reads -20 LUFS with a -20 dBTP true peak, 0.7 reads -3.1.
    const auto quiet = temp.writeSine ("album/1 quiet.wav", 3.0, 0.1f);
    const auto loud = temp.writeSine ("album/2 loud.wav", 3.0, 0.7f);

    auto run = runTool ({ "--json", "--album", "--target", "streaming", "--check", pathOf (quiet.getParentDirectory()) });
    EXPECT_EQ (run.exitCode, 0) << run.out;
    auto parsed = juce::JSON::parse (run.out);
    ASSERT_TRUE (parsed.isArray()) << run.out;
    ASSERT_EQ (parsed.size(), 3);
    EXPECT_NEAR ((double) parsed[0]["target"]["gain"], 6.0, 0.1);
    EXPECT_TRUE ((bool) parsed[0]["target"]["passes"]);
    EXPECT_NEAR ((double) parsed[0]["replayGain"]["trackGain"], 2.0, 0.1);
    EXPECT_NEAR ((double) parsed[0]["replayGain"]["trackPeak"], 0.1, 0.001);
    const auto& album = parsed[2]["album"];
    EXPECT_EQ ((int) album["tracks"], 2);
    EXPECT_GT ((double) album["lufs"], (double) parsed[1]["report"]["lufs"] - 0.5); // the loud track dominates
    EXPECT_NEAR ((double) album["loudnessSpread"], 16.9, 0.2);
    ASSERT_EQ (album["standOut"].size(), 2); // 17 LU apart, each 8.5 LU from their median
    EXPECT_LT ((double) album["standOut"][0]["difference"], -8.0);
    EXPECT_TRUE ((bool) album["target"]["passes"]);

    // At 0 LUFS either track's true peak, and the album's, ends above the -1 dBTP ceiling.
    run = runTool ({ "--csv", "--album", "--target", "0", "--check", pathOf (quiet), pathOf (loud) });
    EXPECT_EQ (run.exitCode, 3) << run.out;
    juce::StringArray rows;
    rows.addLines (run.out.trimEnd());
    ASSERT_EQ (rows.size(), 4) << run.out;
    EXPECT_TRUE (rows[0].startsWith ("kind,file,error,duration,")) << rows[0];
    EXPECT_TRUE (rows[0].endsWith (",target,target_gain,true_peak_after_gain,target_passes")) << rows[0];
    EXPECT_TRUE (rows[1].startsWith ("file," + juce::String (pathOf (quiet)) + ",,3.000,48000,2,-20.04,")) << rows[1];
    EXPECT_TRUE (rows[1].endsWith (",2.04,0.100000,0,20.04,0.04,no")) << rows[1];
    EXPECT_TRUE (rows[3].startsWith ("album,,,6.000,,,-3.13,")) << rows[3];
    EXPECT_TRUE (rows[3].endsWith (",0,3.13,0.04,no")) << rows[3];

    // Without --check the same failure is reported, not signalled.
    EXPECT_EQ (runTool ({ "--target", "0", pathOf (quiet) }).exitCode, 0);
}
