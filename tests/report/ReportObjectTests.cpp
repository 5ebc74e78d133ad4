#include "inspection/ReportObject.h"
#include "common/Json.h"
#include "common/VarKeys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using insapp::floatsVar;
using insapp::reportVar;
using testvars::keysOf;

namespace
{
constexpr double inf = std::numeric_limits<double>::infinity();
} // namespace

TEST (FloatsVar, RoundsHalvesAwayFromZeroAndNullsNonFinite)
{
    const std::vector<float> values { 1.005f, -1.005f, 0.125f, -0.125f, 2.0f,
                                      std::numeric_limits<float>::infinity(), std::nanf ("") };
    const auto twoPlaces = floatsVar (values, 2);
    ASSERT_EQ (twoPlaces.size(), 7);
    // 1.005f is just below 1.005 in binary, so it rounds down; 0.125 is an exact half.
    EXPECT_DOUBLE_EQ ((double) twoPlaces[0], 1.0);
    EXPECT_DOUBLE_EQ ((double) twoPlaces[1], -1.0);
    EXPECT_DOUBLE_EQ ((double) twoPlaces[2], 0.13);
    EXPECT_DOUBLE_EQ ((double) twoPlaces[3], -0.13);
    EXPECT_DOUBLE_EQ ((double) twoPlaces[4], 2.0);
    EXPECT_TRUE (twoPlaces[5].isVoid());
    EXPECT_TRUE (twoPlaces[6].isVoid());

    const auto threePlaces = floatsVar ({ 0.0625f, -0.0004f }, 3);
    EXPECT_DOUBLE_EQ ((double) threePlaces[0], 0.063);
    EXPECT_DOUBLE_EQ ((double) threePlaces[1], -0.0);
}

TEST (ReportVar, DefaultReportHasEveryKeyInOrderWithNulls)
{
    ins::Report report;
    report.sampleRate = 44100.0;
    report.channels = 2;
    const auto object = reportVar (report);

    EXPECT_EQ (keysOf (object).joinIntoString (","),
               "sampleRate,duration,channels,layout,measuredChannels,stereoChannels,numSamples,silent,lufs,lra,"
               "maxShortTerm,shortTerm,samplePeakDb,"
               "truePeakDb,rmsDb,crestDb,plr,blockCrestDb,clipping,stereo,spectrum,bands,goniometer,waveform");
    EXPECT_EQ (keysOf (object["clipping"]).joinIntoString (","), "clippedSamples,events,ratio");
    EXPECT_EQ (keysOf (object["stereo"]).joinIntoString (","), "correlation,width,monoLossDb,isMono");
    EXPECT_EQ (keysOf (object["spectrum"]).joinIntoString (","),
               "third,centers,tilt,lowShareDb,subShareDb,highShareDb,maxBumpDb,valid");

    EXPECT_TRUE (object["lufs"].isVoid());
    EXPECT_TRUE (object["maxShortTerm"].isVoid());
    EXPECT_TRUE (object["truePeakDb"].isVoid());
    EXPECT_TRUE (object["bands"].isVoid());
    EXPECT_EQ ((double) object["lra"], 0.0);
    EXPECT_TRUE ((bool) object["silent"]);
    EXPECT_EQ (object["spectrum"]["third"].size(), 29);
    EXPECT_EQ (object["spectrum"]["centers"][1], juce::var (31.5));
    EXPECT_EQ (object["spectrum"]["centers"][28], juce::var (16000.0));
}

TEST (ReportVar, WritesMeasuredValuesWithTheirRounding)
{
    ins::Report report;
    report.numSamples = 5'000'000'000ull; // beyond 32 bits
    report.lufs = -14.123456;
    report.samplePeakDb = -inf;
    report.events = 3;
    report.clippedSamples = 12;
    report.ratio = 1.5e-6;
    report.spectrum.third[0] = -12.345f;
    report.spectrum.third[1] = -0.005f;
    report.spectrum.third[2] = std::numeric_limits<float>::quiet_NaN();
    report.spectrum.valid = true;
    report.bands = { -1.5, 0.25, -3.0, true };
    report.shortTerm = { -20.004f, -19.996f };

    const auto object = reportVar (report);
    EXPECT_EQ ((juce::int64) object["numSamples"], (juce::int64) 5'000'000'000ll);
    EXPECT_DOUBLE_EQ ((double) object["lufs"], -14.123456); // scalars are not rounded
    EXPECT_TRUE (object["samplePeakDb"].isVoid());
    EXPECT_EQ ((juce::int64) object["clipping"]["events"], 3);
    EXPECT_DOUBLE_EQ ((double) object["clipping"]["ratio"], 1.5e-6);

    const auto& third = object["spectrum"]["third"];
    EXPECT_DOUBLE_EQ ((double) third[0], -12.35);
    EXPECT_DOUBLE_EQ ((double) third[1], -0.01);
    EXPECT_TRUE (third[2].isVoid());

    EXPECT_DOUBLE_EQ ((double) object["bands"]["mid"], 0.25);
    EXPECT_DOUBLE_EQ ((double) object["shortTerm"][0], -20.0);
    EXPECT_DOUBLE_EQ ((double) object["shortTerm"][1], -20.0);

    // The JSON text prints rounded values as written, and non-finite ones as null.
    const auto json = corvane::toJson (object);
    EXPECT_TRUE (json.contains ("\"samplePeakDb\": null")) << json;
    EXPECT_TRUE (json.contains ("-12.35,")) << json;
}
