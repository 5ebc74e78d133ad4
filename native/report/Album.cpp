#include "Album.h"

#include "FileReport.h"
#include "Formatting.h"
#include "PathNames.h"
#include "inspect/ShortTermLoudness.h"
#include "measure/Loudness.h"

#include <algorithm>
#include <cmath>

namespace report
{
namespace
{
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}
} // namespace

Album albumOf (const std::vector<AlbumTrack>& tracks)
{
    Album album;
    std::vector<double> energies, shortTerm, loudnesses;

    for (const auto& track : tracks)
    {
        const auto& r = *track.report;
        ++album.tracks;
        album.duration += r.duration;

        if (track.blocks != nullptr)
        {
            energies.insert (energies.end(), track.blocks->gatingEnergies.begin(), track.blocks->gatingEnergies.end());
            shortTerm.insert (shortTerm.end(), track.blocks->shortTerm.begin(), track.blocks->shortTerm.end());
        }

        if (! r.silent)
        {
            album.samplePeakDb = std::max (album.samplePeakDb, r.samplePeakDb);
            album.truePeakDb = std::max (album.truePeakDb, r.truePeakDb);
        }

        if (std::isfinite (r.lufs))
        {
            loudnesses.push_back (r.lufs);

            if (! std::isfinite (album.quietestLufs) || r.lufs < album.quietestLufs)
            {
                album.quietestLufs = r.lufs;
                album.quietest = track.name;
            }
            if (! std::isfinite (album.loudestLufs) || r.lufs > album.loudestLufs)
            {
                album.loudestLufs = r.lufs;
                album.loudest = track.name;
            }
        }
    }

    if (! energies.empty())
        album.lufs = cr::gatedLoudness (energies.data(), energies.size());
    if (std::isfinite (album.lufs))
        album.lra = ins::lraFromShortTerm (shortTerm);

    if (loudnesses.empty())
        return album;

    album.medianLufs = median (loudnesses);

    for (const auto& track : tracks)
    {
        const auto lufs = track.report->lufs;
        if (std::isfinite (lufs) && std::abs (lufs - album.medianLufs) > standOutLu)
            album.standOut.push_back ({ track.name, lufs, lufs - album.medianLufs });
    }

    return album;
}
std::optional<ReplayGain> albumReplayGain (const Album& album)
{
    return replayGain (album.lufs, album.truePeakDb);
}

std::optional<TargetCheck> albumCheck (const Album& album, const Target& target)
{
    return checkAgainst (target, album.lufs, album.truePeakDb);
}

juce::var albumJson (const Album& album, const std::optional<Target>& target)
{
    using format::jsonNumber;
    const auto named = [] (const std::string& name, double lufs)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("file", escapedName (name));
        object->setProperty ("lufs", jsonNumber (lufs, 2));
        return juce::var (object);
    };

    auto* figures = new juce::DynamicObject();
    figures->setProperty ("tracks", album.tracks);
    figures->setProperty ("duration", jsonNumber (album.duration, 2));
    figures->setProperty ("lufs", jsonNumber (album.lufs, 2));
    figures->setProperty ("lra", jsonNumber (album.lra, 2));
    figures->setProperty ("samplePeakDb", jsonNumber (album.samplePeakDb, 2));
    figures->setProperty ("truePeakDb", jsonNumber (album.truePeakDb, 2));

    const bool measured = std::isfinite (album.medianLufs);
    figures->setProperty ("loudnessSpread", measured ? jsonNumber (album.loudestLufs - album.quietestLufs, 2) : juce::var());
    figures->setProperty ("quietest", measured ? named (album.quietest, album.quietestLufs) : juce::var());
    figures->setProperty ("loudest", measured ? named (album.loudest, album.loudestLufs) : juce::var());
    figures->setProperty ("medianLufs", jsonNumber (album.medianLufs, 2));

    juce::Array<juce::var> standOut;
    for (const auto& track : album.standOut)
    {
        auto entry = named (track.name, track.lufs);
        entry.getDynamicObject()->setProperty ("difference", jsonNumber (track.differenceLu, 2));
        standOut.add (entry);
    }
    figures->setProperty ("standOut", standOut);

    juce::var gain;
    if (const auto rg = albumReplayGain (album))
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("albumGain", jsonNumber (rg->gainDb, 2));
        object->setProperty ("albumPeak", jsonNumber (rg->peak, 6));
        gain = juce::var (object);
    }
    figures->setProperty ("replayGain", gain);

    if (target)
        figures->setProperty ("target", targetJson (*target, albumCheck (album, *target)));

    auto* element = new juce::DynamicObject();
    element->setProperty ("album", juce::var (figures));
    return juce::var (element);
}

juce::String formatAlbumText (const Album& album, const std::optional<Target>& target)
{
    using format::number;
    using format::row;

    juce::String text = "Album: " + juce::String (album.tracks) + (album.tracks == 1 ? " track, " : " tracks, ")
                        + format::duration (album.duration) + "\n";
    text << row ("Integrated loudness", number (album.lufs, 1, "LUFS"))
         << row ("Loudness range", number (album.lra, 1, "LU"))
         << row ("Sample peak", number (album.samplePeakDb, 1, "dBFS", true))
         << row ("True peak", number (album.truePeakDb, 1, "dBTP", true));

    if (std::isfinite (album.medianLufs))
    {
        text << row ("Loudness spread", number (album.loudestLufs - album.quietestLufs, 1, "LU") + " (quietest "
                                            + printableName (album.quietest) + " " + number (album.quietestLufs, 1, "LUFS")
                                            + ", loudest " + printableName (album.loudest) + " "
                                            + number (album.loudestLufs, 1, "LUFS") + ")");

        if (album.standOut.empty())
            text << row ("Stands out", "none (every track within " + number (standOutLu, 0, "LU") + " of the median, "
                                           + number (album.medianLufs, 1, "LUFS") + ")");

        for (std::size_t i = 0; i < album.standOut.size(); ++i)
        {
            const auto& track = album.standOut[i];
            text << row (i == 0 ? "Stands out" : "", printableName (track.name) + " " + number (track.lufs, 1, "LUFS") + ", "
                                                       + number (std::abs (track.differenceLu), 1, "LU")
                                                       + (track.differenceLu > 0 ? " louder" : " quieter")
                                                       + " than the median " + number (album.medianLufs, 1, "LUFS"));
        }
    }

    text << replayGainRow ("ReplayGain (album)", albumReplayGain (album));

    if (target)
        text << targetRow (*target, albumCheck (album, *target));

    return text;
}
} // namespace report
