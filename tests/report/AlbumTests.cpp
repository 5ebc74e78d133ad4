#include "common/AudioFixtures.h"
#include "common/TestSignals.h"
#include "inspection/Decoding.h"
#include "inspection/Inspection.h"
#include "report/Album.h"
#include "report/CsvTable.h"
#include "report/FileReport.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
struct Track
{
    const char* name;
    double seconds, rate, gain;
    bool interlude; // a quiet sine instead of the music-like signal
};

juce::AudioBuffer<float> signalOf (const Track& track)
{
    const auto audio = testsignals::musicLike (track.seconds, track.rate);
    const auto count = (int) audio.data[0].size();
    juce::AudioBuffer<float> buffer (2, count);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < count; ++i)
            buffer.setSample (ch, i, (float) track.gain * (track.interlude
                                         ? (float) std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * i / track.rate)
                                         : audio.data[(std::size_t) ch][(std::size_t) i]));
    return buffer;
}

// libebur128 over the same decoded samples.
std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> libebur128Of (const juce::File& file)
{
    const auto decoded = insapp::decodeFile (file);
    const auto& buffer = *decoded.buffer;
    auto* state = ebur128_init (2, (unsigned long) decoded.sampleRate, EBUR128_MODE_I | EBUR128_MODE_LRA);
    std::vector<float> interleaved ((std::size_t) buffer.getNumSamples() * 2);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            interleaved[(std::size_t) (2 * i + ch)] = buffer.getSample (ch, i);
    ebur128_add_frames_float (state, interleaved.data(), (std::size_t) buffer.getNumSamples());
    return { state, [] (ebur128_state* s) { ebur128_destroy (&s); } };
}
} // namespace

// One gating over every track's 400 ms blocks: the quiet interlude's blocks fall under
// the album's relative gate, which no average of the tracks' loudnesses reproduces.
TEST (Album, GatesEveryTrackTogetherAsLibebur128Does)
{
    fixtures::TempDir dir;
    const Track tracks[] = {
        { "01 opener.wav", 20.0, 48000.0, 1.5, false },
        { "02 ballad.wav", 15.0, 44100.0, 0.7, false },
        { "03 interlude.wav", 8.0, 48000.0, 0.01, true },
        { "04 single.wav", 12.0, 96000.0, 0.8, false },
    };

    std::vector<report::FileReport> results;
    std::vector<std::unique_ptr<ebur128_state, void (*) (ebur128_state*)>> peers;
    for (const auto& track : tracks)
    {
        const auto file = dir.file (track.name);
        ASSERT_TRUE (fixtures::writeWav (file, signalOf (track), track.rate, 24));
        results.push_back (report::analyseInput ({ track.name, file.getFullPathName().toStdString(), {} }, true));
        ASSERT_TRUE (results.back().report.has_value()) << results.back().error;
        peers.push_back (libebur128Of (file));
    }

    std::vector<report::AlbumTrack> albumTracks;
    std::vector<ebur128_state*> states;
    for (std::size_t i = 0; i < results.size(); ++i)
    {
        albumTracks.push_back ({ results[i].name, &*results[i].report, &results[i].blocks });
        states.push_back (peers[i].get());
    }
    const auto album = report::albumOf (albumTracks);

    // libebur128 steps its short-term values by a second, not 100 ms, so on tracks this
    // short its loudness range differs by whole LU; only the gating is compared.
    double lufs = 0.0;
    ASSERT_EQ (ebur128_loudness_global_multiple (states.data(), states.size(), &lufs), EBUR128_SUCCESS);
    EXPECT_NEAR (album.lufs, lufs, 0.05);

    // An album of one track is that track.
    const auto single = report::albumOf ({ albumTracks[1] });
    EXPECT_EQ (single.lufs, results[1].report->lufs);
    EXPECT_EQ (single.lra, results[1].report->lra);
    EXPECT_GT (album.lra, single.lra); // the interlude is gated out, the other tracks' levels are not

    EXPECT_EQ (album.tracks, 4);
    EXPECT_NEAR (album.duration, 55.0, 1e-6);
    EXPECT_EQ (album.quietest, "03 interlude.wav");
    double loudestTruePeak = -1000.0;
    for (const auto& result : results)
        loudestTruePeak = std::max (loudestTruePeak, result.report->truePeakDb);
    EXPECT_EQ (album.truePeakDb, loudestTruePeak);
    // The ballad and the single sit within a LU of each other; the hot opener and the
    // quiet interlude stand out from the median between them.
    ASSERT_EQ (album.standOut.size(), 2u);
    EXPECT_EQ (album.standOut[0].name, "01 opener.wav");
    EXPECT_GT (album.standOut[0].differenceLu, report::standOutLu);
    EXPECT_EQ (album.standOut[1].name, "03 interlude.wav");
    EXPECT_LT (album.standOut[1].differenceLu, -report::standOutLu);
    EXPECT_DOUBLE_EQ (album.loudestLufs - album.quietestLufs, results[0].report->lufs - results[2].report->lufs);

    const auto gain = report::albumReplayGain (album);
    ASSERT_TRUE (gain.has_value());
    EXPECT_DOUBLE_EQ (gain->gainDb, -18.0 - album.lufs);
    EXPECT_NEAR (gain->peak, std::pow (10.0, album.truePeakDb / 20.0), 1e-12);
}

// Silent and unreadable tracks add nothing; an album of silence has no loudness.
TEST (Album, SilentTracksAddNothing)
{
    ins::Report silent;
    silent.duration = 3.0;
    const auto album = report::albumOf ({ { "silence.wav", &silent, nullptr } });
    EXPECT_EQ (album.tracks, 1);
    EXPECT_FALSE (std::isfinite (album.lufs));
    EXPECT_TRUE (album.standOut.empty());
    EXPECT_FALSE (report::albumReplayGain (album).has_value());
    const auto text = report::formatAlbumText (album, report::parseTarget ("streaming"));
    EXPECT_TRUE (text.contains ("no loudness to normalise: fails")) << text;
}

// An album without a loudness (no track measured, or only silence) has no range either:
// null in JSON, a dash in text and an empty CSV field, as every value that does not exist.
TEST (Album, WithoutLoudnessHasNoRangeInAnyFormat)
{
    ins::Report silent;
    silent.duration = 3.0;
    const juce::String dash = juce::CharPointer_UTF8 ("\xe2\x80\x94");

    for (const auto& tracks : { std::vector<report::AlbumTrack> {}, std::vector<report::AlbumTrack> { { "silence.wav", &silent, nullptr } } })
    {
        SCOPED_TRACE (tracks.size());
        const auto album = report::albumOf (tracks);

        const auto json = report::albumJson (album, std::nullopt)["album"];
        EXPECT_TRUE (json.hasProperty ("lra"));
        EXPECT_TRUE (json["lra"].isVoid()) << json["lra"].toString();

        const auto text = report::formatAlbumText (album, std::nullopt);
        EXPECT_TRUE (text.contains ("  Loudness range         " + dash + "\n")) << text;

        juce::StringArray columns, fields;
        columns.addTokens (report::csv::header (std::nullopt).trimEnd(), ",", "");
        fields.addTokens (report::csv::albumRow (album, std::nullopt).trimEnd(), ",", "");
        ASSERT_EQ (fields.size(), columns.size());
        EXPECT_EQ (fields[columns.indexOf ("lra")], juce::String()) << fields.joinIntoString (",");
    }
}

// A track under 3 s has no short-term value (its one window is cut short), so its range is
// 0 LU; it adds nothing to the album's range either. Ten 2.9 s tracks at -30 LUFS beside a
// steady -20 LUFS tone would put the album's 10th percentile at -30; 3 s tracks do.
TEST (Album, RangeTakesShortTermValuesOnlyFromTracksOfThreeSecondsOrMore)
{
    const auto tone = [] (double seconds, float amplitude)
    {
        juce::AudioBuffer<float> buffer (2, (int) std::lround (seconds * 48000.0));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 48000.0));
        return buffer;
    };
    struct Analysed
    {
        ins::Report report;
        ins::LoudnessBlocks blocks;
    };
    const auto analyse = [] (const juce::AudioBuffer<float>& buffer)
    {
        Analysed result;
        result.report = insapp::inspectBuffer (buffer, 48000.0, {}, &result.blocks);
        return result;
    };

    const auto steady = analyse (tone (10.0, 0.1f));
    const auto alone = report::albumOf ({ { "steady.wav", &steady.report, &steady.blocks } });
    ASSERT_LT (alone.lra, 0.1);

    const struct
    {
        double seconds;
        bool counts;
    } cases[] = { { 2.9, false }, { 3.0, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seconds);
        const auto quiet = analyse (tone (c.seconds, 0.0316f));
        EXPECT_NEAR (quiet.report.lufs, -30.0, 0.1);
        EXPECT_EQ (report::albumOf ({ { "quiet.wav", &quiet.report, &quiet.blocks } }).lra, quiet.report.lra);

        std::vector<report::AlbumTrack> tracks { { "steady.wav", &steady.report, &steady.blocks } };
        for (int i = 0; i < 10; ++i)
            tracks.push_back ({ "quiet.wav", &quiet.report, &quiet.blocks });
        const auto album = report::albumOf (tracks);

        if (c.counts)
            EXPECT_NEAR (album.lra, 10.0, 0.1);
        else
            EXPECT_EQ (album.lra, alone.lra);
    }
}
