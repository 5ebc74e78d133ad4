#include "common/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using corvane::toJson;

TEST (Json, WritesEachKindOfValue)
{
    const struct
    {
        juce::var value;
        const char* json;
    } cases[] = {
        { juce::var(), "null" },
        { true, "true" },
        { 42, "42" },
        { (juce::int64) 5'000'000'000ll, "5000000000" },
        { -9.95, "-9.95" },          // shortest form that reads back as the same double
        { 44100.0, "44100" },
        { 1.5e-6, "1.5e-06" },
        { std::numeric_limits<double>::infinity(), "null" },
        { std::nan (""), "null" },
        { "a \"q\" \\ \n\t\x07", R"("a \"q\" \\ \n\t\u0007")" },
        { juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xf0\x9f\x8e\xb5")), R"("caf\u00e9 \ud83c\udfb5")" },
        { juce::Array<juce::var> { 1, juce::var(), "x" }, R"([1, null, "x"])" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (toJson (c.value), c.json);
}

TEST (Json, KeepsObjectKeyOrderAndRoundTrips)
{
    auto* inner = new juce::DynamicObject();
    inner->setProperty ("z", 0.1);
    inner->setProperty ("a", juce::Array<juce::var> {});
    auto* outer = new juce::DynamicObject();
    outer->setProperty ("second", juce::var (inner));
    outer->setProperty ("first", -0.125);
    const juce::var value (outer);

    const auto json = toJson (value);
    EXPECT_EQ (json, R"({"second": {"z": 0.1, "a": []}, "first": -0.125})");

    const auto parsed = juce::JSON::parse (json);
    EXPECT_DOUBLE_EQ ((double) parsed["second"]["z"], 0.1);
    EXPECT_DOUBLE_EQ ((double) parsed["first"], -0.125);
}
