#include "common/AudioFixtures.h"
#include "common/Version.h"
#include "report/FileReport.h"
#include "report/Inputs.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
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

struct ToolRun
{
    int exitCode = -1;
    std::string raw; // stdout's bytes
    juce::String out;
    juce::String err;
};

std::string quoted (const std::string& text)
{
    std::string result = "'";
    for (const auto c : text)
        result += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return result + "'";
}

// Runs the tool through the shell, so that arguments may be any bytes, with `input` on
// its standard input.
ToolRun runTool (const std::vector<std::string>& args, const std::string& input = {})
{
    const fixtures::TempDir io;
    const auto in = io.file ("stdin"), err = io.file ("stderr");
    if (input.empty())
        in.create(); // replaceWithData would delete it
    else
        in.replaceWithData (input.data(), input.size());

    std::string command = CORVANE_REPORT_BIN;
    for (const auto& arg : args)
        command += " " + quoted (arg);
    command += " <" + quoted (in.getFullPathName().toStdString()) + " 2>" + quoted (err.getFullPathName().toStdString());

    ToolRun run;
    auto* pipe = popen (command.c_str(), "r");

    if (pipe == nullptr)
        return run;

    char chunk[4096];
    for (size_t n; (n = fread (chunk, 1, sizeof (chunk), pipe)) > 0;)
        run.raw.append (chunk, n);

    const auto status = pclose (pipe);
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    run.out = juce::String::fromUTF8 (run.raw.data(), (int) run.raw.size());
    run.err = err.loadFileAsString();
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

    EXPECT_EQ (runTool ({ "--help" }).exitCode, 0);

    // A usage error is one line that says where help is, and nothing is analysed.
    const std::pair<std::vector<std::string>, const char*> usageErrors[] = {
        { {}, "no files given" },
        { { "--jobs", "zero", pathOf (tone) }, "--jobs needs a whole number of at least 1, not \"zero\"" },
        { { "--verbose", pathOf (tone) }, "unknown option --verbose" },
    };
    for (const auto& [args, message] : usageErrors)
    {
        const auto run = runTool (args);
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_EQ (run.out, "");
        EXPECT_EQ (run.err, "corvane-report: " + juce::String (message) + " (corvane-report --help lists the options)\n");
    }
}

// Paths arrive as find -print0 or a list file gives them, in the order given, names with
// newlines and all; a list that cannot be read or names nothing is a usage error.
TEST (ReportTool, ReadsPathsFromStandardInputAndListFiles)
{
    TempFolder temp;
    const auto a = pathOf (temp.writeSine ("a.wav", 1.0, 0.5f));
    const auto b = pathOf (temp.writeSine ("two\nlines.wav", 1.0, 0.25f));
    const auto c = pathOf (temp.writeSine ("c.wav", 1.0, 0.1f));
    const auto list = temp.root.getChildFile ("list.txt");
    const auto listed = c + "\n" + a + "\n";
    ASSERT_TRUE (list.replaceWithData (listed.data(), listed.size()));

    const auto names = [] (const ToolRun& run)
    {
        std::vector<std::string> files;
        const auto parsed = juce::JSON::parse (run.out);
        for (int i = 0; i < parsed.size(); ++i)
            files.push_back (bytesOf (parsed[i]["file"].toString()));
        return files;
    };

    const auto nul = runTool ({ "--json", "-0", "-" }, b + std::string (1, '\0') + a + std::string (1, '\0'));
    EXPECT_EQ (nul.exitCode, 0) << nul.err;
    EXPECT_EQ (names (nul), (std::vector<std::string> { b, a }));

    const auto mixed = runTool ({ "--json", b, "--files-from", pathOf (list), "-" }, a + "\n");
    EXPECT_EQ (mixed.exitCode, 0) << mixed.err;
    EXPECT_EQ (names (mixed), (std::vector<std::string> { b, c, a, a }));

    const auto missing = runTool ({ "--files-from", pathOf (temp.root.getChildFile ("nothing.txt")) });
    EXPECT_EQ (missing.exitCode, 2);
    EXPECT_EQ (missing.err, "corvane-report: cannot read the list " + juce::String (pathOf (temp.root)) + "/nothing.txt: No such file or directory\n");

    const auto empty = runTool ({ "-0", "-" });
    EXPECT_EQ (empty.exitCode, 2);
    EXPECT_EQ (empty.out, "");
    EXPECT_EQ (empty.err, "corvane-report: the list of files is empty\n");

    const auto version = runTool ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.out, juce::String ("corvane-report ") + corvane::version + "\n");
}

// One aligned line per file and one for the album, errors on the file's own line; the
// summary goes to stderr unless --quiet.
TEST (ReportTool, TableHasOneLinePerFileAndTheSummaryGoesToStderr)
{
    TempFolder temp;
    // 1 kHz sines: -20 dBFS peak reads -20 LUFS with a -20 dBTP true peak, 0.7 reads -3.1.
    const auto quiet = pathOf (temp.writeSine ("1 quiet.wav", 3.0, 0.1f));
    const auto loud = pathOf (temp.writeSine ("2 loud.wav", 3.0, 0.7f));
    const auto text = pathOf (temp.writeText ("3 notes.wav"));

    const auto run = runTool ({ "--table", "--album", "--target", "streaming", quiet, loud, text });
    EXPECT_EQ (run.exitCode, 1);
    juce::StringArray lines;
    lines.addLines (run.out.trimEnd());
    ASSERT_EQ (lines.size(), 5) << run.out;
    EXPECT_EQ (lines[0], "   LUFS      LRA     dBTP  RG gain   streaming  File");
    EXPECT_EQ (lines[1], "  -20.0      0.0    -20.0    +1.99   +6.0 pass  " + juce::String (quiet));
    EXPECT_EQ (lines[2], "   -3.1      0.0     -3.1   -14.91  -10.9 pass  " + juce::String (loud));
    const juce::String dash = juce::CharPointer_UTF8 ("\xe2\x80\x94");
    EXPECT_TRUE (lines[3].startsWith ("      " + dash + "        " + dash)) << lines[3];
    EXPECT_TRUE (lines[3].endsWith ("fail  " + juce::String (text) + ": This file could not be read. Try WAV, AIFF, MP3, FLAC, M4A, AAC, Ogg Vorbis, Opus or CAF."))
        << lines[3];
    EXPECT_TRUE (lines[4].endsWith ("pass  Album: 2 tracks")) << lines[4];
    EXPECT_TRUE (run.err.endsWith ("\ncorvane-report: 3 files: 2 measured, 1 could not be read; streaming target: 2 pass, "
                                   "0 fail, the album passes\n")) << run.err;

    const auto quietRun = runTool ({ "--table", "--quiet", quiet });
    EXPECT_EQ (quietRun.exitCode, 0);
    EXPECT_EQ (quietRun.err, "");
    EXPECT_TRUE (quietRun.out.endsWith ("  " + juce::String (quiet) + "\n"));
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

// The text says why a file could not be read where the file system knows (a folder's own
// error says it all), which channels of a multichannel file were measured, and which
// figures a file is too short to have; the JSON keeps the application's words.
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
    ASSERT_TRUE (fixtures::writeWav (temp.root.getChildFile ("four.wav"), fixtures::sines (4, 48000, 48000.0), 48000.0, 16));
    temp.root.getChildFile ("no audio").createDirectory();
    temp.writeSine ("blip.wav", 0.2, 0.5f);
    temp.writeSine ("two seconds.wav", 2.0, 0.5f);
    const juce::String dash = juce::CharPointer_UTF8 ("\xe2\x80\x94");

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
        { "six.wav", "48 kHz, 5.1, 0:01\n" },
        { "four.wav", juce::String (juce::CharPointer_UTF8 ("48 kHz, channels 1\xe2\x80\x93" "2 of 4, 0:01\n")) },
        { "no audio", "\n  Error: No audio files in this folder.\n" },
        { "blip.wav", "  Integrated loudness    " + dash + " (too short: under 0.4 s)\n"
                      "  Loudness range         " + dash + " (too short: under 3 s)\n" },
        { "two seconds.wav", "  Integrated loudness    -6.0 LUFS\n"
                             "  Loudness range         " + dash + " (too short: under 3 s)\n" },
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

// FFmpeg's ebur128 filter over a file: its integrated loudness, its last momentary
// loudness (unquantised, unlike the integrated value's histogram) and its true peak (dBTP).
struct Ebur128Reading
{
    double integrated = 0.0, momentary = 0.0, truePeakDb = 0.0;
};

Ebur128Reading ffmpegEbur128 (const juce::File& file, const std::string& filterBefore = {})
{
    const auto command = "ffmpeg -nostdin -nostats -v error -i " + quoted (pathOf (file)) + " -af "
                         + quoted (filterBefore + "ebur128=peak=true:metadata=1,ametadata=print:file=-") + " -f null -";
    Ebur128Reading reading;
    FILE* pipe = popen (command.c_str(), "r");
    EXPECT_NE (pipe, nullptr);
    if (pipe == nullptr)
        return reading;
    char line[512];
    while (fgets (line, sizeof (line), pipe) != nullptr)
    {
        const juce::String text (line);
        if (text.startsWith ("lavfi.r128.I="))
            reading.integrated = text.fromFirstOccurrenceOf ("=", false, false).getDoubleValue();
        else if (text.startsWith ("lavfi.r128.M="))
            reading.momentary = text.fromFirstOccurrenceOf ("=", false, false).getDoubleValue();
        else if (text.startsWith ("lavfi.r128.true_peak="))
            reading.truePeakDb = 20.0 * std::log10 (text.fromFirstOccurrenceOf ("=", false, false).getDoubleValue());
    }
    EXPECT_EQ (pclose (pipe), 0);
    return reading;
}

// 5.0, 5.1 and 7.1 files are measured over every channel as the standard weighs them
// (surrounds 1.41, the LFE left out), as FFmpeg's filter measures them; the stereo measures
// keep the front pair. Any other layout (quad here) is measured over its first two
// channels as before. JSON and CSV name the layout and the channels measured. The
// surrounds are the loudest channels and the LFE holds the largest peak, so a reading of
// the front pair alone, or an LFE weighed in, is far off.
TEST (ReportTool, SurroundFilesAreMeasuredOverEveryChannelWithTheStandardsWeights)
{
    TempFolder temp;
    const auto tone = [] (int hz, double gain) {
        return "sine=f=" + std::to_string (hz) + ":d=8:sample_rate=48000,volume=" + std::to_string (gain);
    };
    const struct
    {
        const char* name;
        const char* layout;
        std::vector<std::string> channels;
        std::vector<double> gains;
        const char* reportedLayout;
        juce::StringArray measured;
    } cases[] = {
        { "5.1.flac", "5.1", { "FL", "FR", "FC", "LFE", "BL", "BR" }, { 1.0, 0.8, 0.6, 7.0, 3.0, 2.5 }, "5.1",
          { "FL", "FR", "FC", "LFE", "BL", "BR" } },
        { "5.0.flac", "5.0(side)", { "FL", "FR", "FC", "SL", "SR" }, { 1.0, 0.8, 0.6, 3.0, 2.5 }, "5.0",
          { "FL", "FR", "FC", "SL", "SR" } },
        { "7.1.flac", "7.1", { "FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR" }, { 1.0, 0.8, 0.6, 7.0, 3.0, 2.5, 2.0, 1.5 },
          "7.1", { "FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR" } },
        { "quad.flac", "quad", { "FL", "FR", "BL", "BR" }, { 1.0, 0.8, 7.0, 3.0 }, "4 channels", { "FL", "FR" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.root.getChildFile (c.name);
        std::string graph, inputs;
        for (std::size_t i = 0; i < c.channels.size(); ++i)
        {
            graph += tone (330 + 110 * (int) i - (c.channels[i] == "LFE" ? 300 : 0), c.gains[i] / 8.0) + "[c" + std::to_string (i) + "];";
            inputs += "[c" + std::to_string (i) + "]";
        }
        graph += inputs + "join=inputs=" + std::to_string (c.channels.size()) + ":channel_layout=" + c.layout;
        ASSERT_TRUE (fixtures::run ({ "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", graph,
                                      "-c:a", "flac", pathOf (file) }));

        const auto json = juce::JSON::parse (runTool ({ "--json", pathOf (file) }).out)[0]["report"];
        EXPECT_EQ (json["layout"].toString(), c.reportedLayout);
        juce::StringArray measured, stereo;
        for (const auto& name : *json["measuredChannels"].getArray())
            measured.add (name.toString());
        for (const auto& name : *json["stereoChannels"].getArray())
            stereo.add (name.toString());
        EXPECT_EQ (measured, c.measured);
        EXPECT_EQ (stereo, juce::StringArray ({ "FL", "FR" }));

        // The quad file as FFmpeg measures its first two channels.
        const bool surround = c.measured.size() > 2;
        const auto peer = ffmpegEbur128 (file, surround ? "" : "pan=stereo|c0=c0|c1=c1,");
        const double lufs = json["lufs"], truePeakDb = json["truePeakDb"];
        EXPECT_NEAR (lufs, peer.integrated, 0.01);
        EXPECT_NEAR (lufs, peer.momentary, 0.002); // a steady signal: every block reads the same

        // The true peak is the loudest measured channel's amplitude (FFmpeg's 4x reading
        // strays by up to a few tenths of a dB from it).
        const double loudest = *std::max_element (c.gains.begin(), c.gains.begin() + c.measured.size()) / 64.0;
        EXPECT_NEAR (truePeakDb, 20.0 * std::log10 (loudest), 0.01);
        EXPECT_NEAR (truePeakDb, peer.truePeakDb, 0.25);

        const auto csv = juce::StringArray::fromLines (runTool ({ "--csv", pathOf (file) }).out.trim());
        ASSERT_EQ (csv.size(), 2);
        const auto columns = juce::StringArray::fromTokens (csv[0], ",", {});
        const auto values = juce::StringArray::fromTokens (csv[1], ",", "\"");
        EXPECT_EQ (values[columns.indexOf ("layout")], c.reportedLayout);
        EXPECT_EQ (values[columns.indexOf ("measured_channels")], c.measured.joinIntoString (" "));
    }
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
    EXPECT_TRUE (rows[1].startsWith ("file," + juce::String (pathOf (quiet)) + ",,3.000,48000,2,-19.99,")) << rows[1];
    EXPECT_TRUE (rows[1].endsWith (",1.99,0.100011,stereo,FL FR,0,19.99,-0.01,no")) << rows[1];
    EXPECT_TRUE (rows[3].startsWith ("album,,,6.000,,,-3.09,")) << rows[3];
    EXPECT_TRUE (rows[3].endsWith (",0,3.09,-0.01,no")) << rows[3];

    // Without --check the same failure is reported, not signalled.
    EXPECT_EQ (runTool ({ "--target", "0", pathOf (quiet) }).exitCode, 0);
}

// With stdout going elsewhere, stderr still names every file that could not be read and
// everything that failed the check; an unreadable file's status 1 outranks the check's 3.
TEST (ReportTool, CheckNamesEveryFailureOnStderrAndUnreadableFilesOutrankIt)
{
    TempFolder temp;
    // Against -2 LUFS (ceiling -1 dBTP) the stereo sine ends 0.04 dB under -2 dBTP and passes;
    // the mono one, 3 dB less loud for its peak, ends at +1 dBTP and fails (and so does the
    // album, which it dominates).
    const auto stereo = pathOf (temp.writeSine ("stereo.wav", 3.0, 0.1f));
    const auto mono = pathOf (temp.writeSine ("mono.wav", 3.0, 0.7f, 1));
    const auto blip = pathOf (temp.writeSine ("blip.wav", 0.2, 0.5f)); // too short for a loudness
    const auto text = pathOf (temp.writeText ("notes.wav"));
    const juce::String couldNotRead = "This file could not be read. Try WAV, AIFF, MP3, FLAC, M4A, AAC, Ogg Vorbis, Opus or CAF.";
    const auto monoFails = "corvane-report: " + juce::String (mono) + " fails the -2 LUFS target: true peak +1.0 dBTP after +4.1 dB, above -1.0 dBTP\n";

    auto run = runTool ({ "--json", "--album", "--target", "-2", "--check", stereo, mono, text, blip });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.err, "corvane-report: could not read " + juce::String (text) + ": " + couldNotRead + "\n" + monoFails
                        + "corvane-report: " + juce::String (blip) + " fails the -2 LUFS target: no loudness to normalise\n"
                          "corvane-report: the album fails the -2 LUFS target: true peak +1.0 dBTP after +4.1 dB, above -1.0 dBTP\n"
                          "corvane-report: 4 files: 3 measured, 1 could not be read; -2 LUFS target: 1 pass, 2 fail, the album fails\n");

    // --quiet leaves out the summary, never the names; without the unreadable file the check decides.
    run = runTool ({ "--csv", "--quiet", "--target", "-2", "--check", stereo, mono });
    EXPECT_EQ (run.exitCode, 3);
    EXPECT_EQ (run.err, monoFails);
}
