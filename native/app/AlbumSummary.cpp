#include "AlbumSummary.h"

#include "report/Album.h"
#include "report/FileReport.h"

#include <cmath>

namespace insapp
{
namespace
{
    // As the report object carries them.
    juce::var finiteOrNull (double value)
    {
        return std::isfinite (value) ? juce::var (value) : juce::var();
    }
} // namespace

juce::var albumSummaryVar (const std::vector<AlbumMember>& members, const report::Target& target)
{
    std::vector<report::AlbumTrack> tracks;
    juce::Array<juce::var> trackFigures;

    for (const auto& member : members)
    {
        const auto& r = *member.report;
        tracks.push_back ({ member.name.toStdString(), member.report, member.blocks });

        auto* figures = new juce::DynamicObject();
        figures->setProperty ("id", member.id);
        figures->setProperty ("file", member.name);
        figures->setProperty ("lufs", finiteOrNull (r.lufs));
        figures->setProperty ("truePeakDb", finiteOrNull (r.truePeakDb));
        figures->setProperty ("target", report::targetJson (target, report::checkAgainst (target, r.lufs, r.truePeakDb)));
        trackFigures.add (juce::var (figures));
    }

    // The album lists the tracks that stand out in track order, by name and loudness: the
    // next member with both is the one meant.
    const auto album = report::albumOf (tracks);
    size_t next = 0;
    for (size_t i = 0; i < members.size(); ++i)
    {
        const bool standsOut = next < album.standOut.size() && album.standOut[next].name == tracks[i].name
                               && album.standOut[next].lufs == members[i].report->lufs;
        trackFigures.getReference ((int) i).getDynamicObject()->setProperty ("standOut", standsOut);
        next += standsOut ? 1 : 0;
    }

    auto* summary = new juce::DynamicObject();
    summary->setProperty ("album", report::albumJson (album, target)["album"]);
    summary->setProperty ("tracks", trackFigures);
    return juce::var (summary);
}
} // namespace insapp
