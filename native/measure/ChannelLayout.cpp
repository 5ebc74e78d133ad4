#include "ChannelLayout.h"

#include <algorithm>
#include <array>

namespace cr
{
namespace
{
constexpr double surroundWeight = 1.41;

std::string nameOf (Speaker speaker, std::size_t index)
{
    static constexpr std::array<const char*, 11> names { "FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC", "SL", "SR" };
    const auto position = static_cast<std::size_t> (speaker);
    return position < names.size() ? names[position] : "ch" + std::to_string (index + 1);
}

// "5.0", "5.1" or "7.1" when the file is one of those (in any order, with either
// surround pair for the five-channel ones), else empty.
std::string surroundName (const std::vector<Speaker>& speakers)
{
    const auto has = [&] (Speaker s) { return std::count (speakers.begin(), speakers.end(), s) == 1; };
    if (! has (Speaker::frontLeft) || ! has (Speaker::frontRight) || ! has (Speaker::frontCentre))
        return {};
    const bool back = has (Speaker::backLeft) && has (Speaker::backRight);
    const bool side = has (Speaker::sideLeft) && has (Speaker::sideRight);
    const bool lfe = has (Speaker::lowFrequency);
    const std::size_t expected = 3 + (back ? 2 : 0) + (side ? 2 : 0) + (lfe ? 1 : 0);
    if (speakers.size() != expected)
        return {};
    if (back != side)
        return lfe ? "5.1" : "5.0";
    return back && lfe ? "7.1" : std::string {};
}

double loudnessWeight (Speaker speaker)
{
    switch (speaker)
    {
        case Speaker::lowFrequency: return 0.0;
        case Speaker::backLeft:
        case Speaker::backRight:
        case Speaker::sideLeft:
        case Speaker::sideRight: return surroundWeight;
        default: return 1.0;
    }
}
} // namespace

ChannelLayout channelLayout (const std::vector<Speaker>& fileChannels)
{
    ChannelLayout layout;
    for (std::size_t i = 0; i < fileChannels.size(); ++i)
        layout.fileChannels.push_back (nameOf (fileChannels[i], i));

    layout.name = surroundName (fileChannels);
    layout.surround = ! layout.name.empty();
    const bool surround = layout.surround;
    if (! surround)
        layout.name = fileChannels.size() == 1   ? "mono"
                      : fileChannels.size() == 2 ? "stereo"
                                                 : std::to_string (fileChannels.size()) + " channels";

    const std::size_t measured = surround ? fileChannels.size() : std::min<std::size_t> (fileChannels.size(), 2);
    for (std::size_t i = 0; i < measured; ++i)
    {
        layout.measured.push_back (layout.fileChannels[i]);
        layout.loudnessWeights.push_back (surround ? loudnessWeight (fileChannels[i]) : 1.0);
    }
    return layout;
}

ChannelLayout channelLayout (int numChannels)
{
    std::vector<Speaker> speakers (static_cast<std::size_t> (std::max (0, numChannels)), Speaker::other);
    if (numChannels == 1)
        speakers[0] = Speaker::frontCentre;
    if (numChannels == 2)
        speakers = { Speaker::frontLeft, Speaker::frontRight };
    return channelLayout (speakers);
}
} // namespace cr
