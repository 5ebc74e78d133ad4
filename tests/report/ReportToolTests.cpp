#include "common/AudioFixtures.h"
#include "report/FileReport.h"
#include "report/Inputs.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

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
    juce::String out;
};

Run runTool (const juce::StringArray& args)
{
    juce::ChildProcess process;
    juce::StringArray command { CORVANE_REPORT_BIN };
    command.addArray (args);
    Run run;
    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return run;
    run.out = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    run.exitCode = (int) process.getExitCode();
    return run;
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
    const auto inputs = report::expandInputs ({ album.toStdString(), temp.root.getChildFile ("missing.wav").getFullPathName().toStdString(),
                                                temp.root.getChildFile ("empty").getFullPathName().toStdString(), "" });

    ASSERT_EQ (inputs.size(), 6u);
    EXPECT_EQ (inputs[0].name, album + "/B.aiff");
    EXPECT_EQ (inputs[1].name, album + "/a.wav");
    EXPECT_EQ (inputs[2].name, album + "/b/02.flac.wav");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (inputs[(size_t) i].error.isEmpty());
    EXPECT_EQ (inputs[3].error, "No such file or folder.");
    EXPECT_EQ (inputs[4].error, "No audio files in this folder.");
    EXPECT_EQ (inputs[5].error, "No such file or folder.");
}

TEST (FileReport, TextBlockShowsDashesForValuesThatDoNotExist)
{
    TempFolder temp;
    const auto silent = temp.writeSine ("silent.wav", 2.0, 0.0f);
    const auto text = report::formatText (report::analyseInput ({ "silent.wav", silent, {} }));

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
    const auto result = report::analyseInput ({ "tone.wav", tone, {} });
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

    const auto run = runTool ({ "--json", "--jobs", "2", quiet.getParentDirectory().getFullPathName(),
                                text.getFullPathName(), loud.getFullPathName(),
                                temp.root.getChildFile ("gone.flac").getFullPathName() });
    EXPECT_EQ (run.exitCode, 1);

    const auto parsed = juce::JSON::parse (run.out);
    ASSERT_TRUE (parsed.isArray()) << run.out;
    ASSERT_EQ (parsed.size(), 4);

    EXPECT_TRUE (parsed[0]["file"].toString().endsWith ("dir/quiet.wav"));
    EXPECT_TRUE (parsed[0]["error"].isVoid());
    EXPECT_EQ ((int) parsed[0]["report"]["channels"], 1);
    EXPECT_TRUE (parsed[0]["report"]["stereo"]["isMono"]);

    EXPECT_EQ (parsed[1]["error"].toString(), "This file could not be read. Try WAV, AIFF, MP3, FLAC or M4A.");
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

    const auto ok = runTool ({ tone.getFullPathName() });
    EXPECT_EQ (ok.exitCode, 0);
    EXPECT_TRUE (ok.out.startsWith (tone.getFullPathName() + "\n")) << ok.out;

    EXPECT_EQ (runTool ({}).exitCode, 2);
    EXPECT_EQ (runTool ({ "--jobs", "zero", tone.getFullPathName() }).exitCode, 2);
    EXPECT_EQ (runTool ({ "--help" }).exitCode, 0);
}
