#include "common/AudioFixtures.h"
#include "report/ReplayGainTags.h"

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// What a program prints, run through the shell.
std::string outputOf (const std::string& command)
{
    std::string output;
    if (auto* pipe = popen (command.c_str(), "r"))
    {
        char chunk[4096];
        for (size_t n; (n = fread (chunk, 1, sizeof (chunk), pipe)) > 0;)
            output.append (chunk, n);
        pclose (pipe);
    }
    return output;
}

std::string quoted (const juce::File& file)
{
    return "'" + file.getFullPathName().replace ("'", "'\\''").toStdString() + "'";
}

// FFmpeg's own decode of every channel, as an MD5: an independent check that the audio is untouched.
std::string decodedMd5 (const juce::File& file)
{
    return outputOf ("ffmpeg -nostdin -loglevel error -i " + quoted (file) + " -map 0:a -f md5 -");
}

// The file's tags as FFmpeg reads them (container and stream), names in upper case.
std::map<std::string, std::string> tagsOf (const juce::File& file)
{
    std::map<std::string, std::string> tags;
    juce::StringArray lines;
    lines.addLines (outputOf ("ffprobe -loglevel error -show_entries format_tags:stream_tags -of default=nw=1 " + quoted (file)));
    for (const auto& line : lines)
        if (line.startsWith ("TAG:"))
            tags[line.substring (4).upToFirstOccurrenceOf ("=", false, false).toUpperCase().toStdString()]
                = line.fromFirstOccurrenceOf ("=", false, false).toStdString();
    return tags;
}

int runReport (const std::string& arguments)
{
    return WEXITSTATUS (std::system ((std::string (CORVANE_REPORT_BIN) + " --quiet " + arguments + " >/dev/null 2>&1").c_str()));
}
} // namespace

TEST (ReplayGainTags, ValuesAreWrittenAsLoudgainWritesThem)
{
    const std::pair<double, const char*> gains[] = { { -5.234, "-5.23 dB" }, { 12.5, "12.50 dB" }, { 0.004, "0.00 dB" },
                                                      { -0.004, "0.00 dB" }, { -0.006, "-0.01 dB" } };
    for (const auto& [gain, text] : gains)
        EXPECT_EQ (report::gainTagText (gain), text);

    EXPECT_EQ (report::peakTagText (0.98765432), "0.987654");
    EXPECT_EQ (report::peakTagText (1.2), "1.200000");

    // Opus: to -23 LUFS in 1/256 dB, within a signed 16-bit value.
    EXPECT_EQ (report::r128Gain (3.0), -512);
    EXPECT_EQ (report::r128Gain (5.0), 0);
    EXPECT_EQ (report::r128Gain (200.0), 32767);
    EXPECT_EQ (report::r128Gain (-200.0), -32768);
}

TEST (ReplayGainTags, SameDecodedAudioMeansEverySampleBitForBit)
{
    const fixtures::TempDir dir;
    auto audio = fixtures::sweep (2, 48000, 48000.0);
    ASSERT_TRUE (fixtures::writeWav (dir.file ("a.wav"), audio, 48000.0, 16));
    ASSERT_TRUE (fixtures::writeWav (dir.file ("copy.wav"), audio, 48000.0, 16));

    auto changed = audio;
    changed.setSample (1, 30000, changed.getSample (1, 30000) + 1.0f / 32768.0f); // one step of one sample
    ASSERT_TRUE (fixtures::writeWav (dir.file ("changed.wav"), changed, 48000.0, 16));
    const juce::AudioBuffer<float> shorter (audio.getArrayOfWritePointers(), 2, 47999);
    ASSERT_TRUE (fixtures::writeWav (dir.file ("shorter.wav"), shorter, 48000.0, 16));
    ASSERT_TRUE (fixtures::writeWav (dir.file ("rate.wav"), audio, 44100.0, 16));

    EXPECT_TRUE (report::sameDecodedAudio (dir.file ("a.wav"), dir.file ("copy.wav")));
    for (const char* other : { "changed.wav", "shorter.wav", "rate.wav", "missing.wav" })
        EXPECT_FALSE (report::sameDecodedAudio (dir.file ("a.wav"), dir.file (other))) << other;
}

// Every format that takes tags gets loudgain's tags, the album's with --album, stale ones of
// any case removed, other tags kept, and its audio decoded bit for bit as before; a link
// stays a link; a file that takes no tags is left exactly as it was and named.
TEST (ReplayGainTags, EveryFormatIsTaggedWithoutTouchingItsAudio)
{
    const fixtures::TempDir dir;
    const auto album = dir.file ("album");
    ASSERT_TRUE (album.createDirectory());
    const auto source = dir.file ("source.wav");
    ASSERT_TRUE (fixtures::writeWav (source, fixtures::sweep (2, 4 * 48000, 48000.0), 48000.0, 24));

    const juce::StringArray keep { "-metadata", "title=Keep me", "-metadata", "replaygain_track_gain=+9.99 dB",
                                   "-metadata", "REPLAYGAIN_REFERENCE_LOUDNESS=89.0 dB" };
    const std::pair<const char*, juce::StringArray> formats[] = {
        { "1.flac", {} }, { "2.mp3", { "-c:a", "libmp3lame" } }, { "3.ogg", { "-c:a", "libvorbis" } },
        { "4.opus", { "-c:a", "libopus" } }, { "5.m4a", { "-c:a", "aac" } },
    };
    std::map<std::string, std::string> before;
    for (const auto& [name, codec] : formats)
    {
        auto arguments = codec;
        arguments.addArray (keep);
        ASSERT_TRUE (fixtures::convert (source, album.getChildFile (name), arguments)) << name;
        before[name] = decodedMd5 (album.getChildFile (name));
        ASSERT_FALSE (before[name].empty());
    }
    const auto wav = album.getChildFile ("6.wav");
    ASSERT_TRUE (source.copyFileTo (wav));

    EXPECT_EQ (runReport ("--write-tags --album " + quoted (album)), 1); // the WAV takes no tags
    EXPECT_TRUE (wav.hasIdenticalContentTo (source));
    EXPECT_EQ (album.getNumberOfChildFiles (juce::File::findFiles, "*"), 6); // no copy left behind

    std::map<std::string, std::string> trackGains;
    for (const auto& [name, codec] : formats)
    {
        SCOPED_TRACE (name);
        const auto file = album.getChildFile (name);
        EXPECT_EQ (decodedMd5 (file), before[name]);
        const auto tags = tagsOf (file);
        EXPECT_EQ (tags.count ("TITLE") == 1 ? tags.at ("TITLE") : "", "Keep me");
        EXPECT_EQ (tags.count ("REPLAYGAIN_REFERENCE_LOUDNESS"), 0u);

        if (juce::String (name).endsWith (".opus"))
        {
            // RFC 7845: R128 gains (to -23 LUFS, 1/256 dB), no REPLAYGAIN_ tags and no peaks.
            EXPECT_EQ (tags.count ("REPLAYGAIN_TRACK_GAIN"), 0u);
            ASSERT_EQ (tags.count ("R128_TRACK_GAIN"), 1u);
            ASSERT_EQ (tags.count ("R128_ALBUM_GAIN"), 1u);
            trackGains[name] = tags.at ("R128_TRACK_GAIN");
            continue;
        }

        ASSERT_EQ (tags.count ("REPLAYGAIN_TRACK_GAIN"), 1u);
        const auto gain = juce::String (tags.at ("REPLAYGAIN_TRACK_GAIN"));
        EXPECT_TRUE (gain.matchesWildcard ("*.?? dB", false) && gain != "+9.99 dB") << gain;
        EXPECT_TRUE (juce::String (tags.at ("REPLAYGAIN_TRACK_PEAK")).matchesWildcard ("0.??????", false));
        EXPECT_EQ (tags.count ("REPLAYGAIN_ALBUM_GAIN"), 1u);
        EXPECT_EQ (tags.count ("REPLAYGAIN_ALBUM_PEAK"), 1u);
        trackGains[name] = gain.toStdString();
    }
    // The same sweep everywhere: about the same gain (the MP3 encoder cuts its top octave), and the
    // Opus value is that gain less 5 dB in 1/256 dB.
    const auto flacGain = juce::String (trackGains["1.flac"]).getDoubleValue();
    for (const auto& [name, gain] : trackGains)
        EXPECT_NEAR (juce::String (gain).getDoubleValue() / (name == "4.opus" ? 256.0 : 1.0), flacGain - (name == "4.opus" ? 5.0 : 0.0), 1.0) << name;

    // Tagged again as a single track through a link: the album tags, now stale, go; the link stays.
    const auto link = dir.file ("link.flac");
    ASSERT_EQ (symlink (album.getChildFile ("1.flac").getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (runReport ("--write-tags " + quoted (link)), 0);
    struct stat info {};
    ASSERT_EQ (lstat (link.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISLNK (info.st_mode));
    const auto single = tagsOf (album.getChildFile ("1.flac"));
    EXPECT_EQ (single.count ("REPLAYGAIN_TRACK_GAIN"), 1u);
    EXPECT_EQ (single.count ("REPLAYGAIN_ALBUM_GAIN"), 0u);
    EXPECT_EQ (decodedMd5 (album.getChildFile ("1.flac")), before["1.flac"]);
}
