#include "ReplayGainTags.h"

#include "PathNames.h"
#include "inspection/Decoding.h"

#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace report
{
namespace
{
// Every tag a ReplayGain or R128 scanner writes; all are removed before the new ones go in.
const char* const gainTagNames[] = { "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK",  "REPLAYGAIN_TRACK_RANGE",
                                     "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK",  "REPLAYGAIN_ALBUM_RANGE",
                                     "REPLAYGAIN_REFERENCE_LOUDNESS", "R128_TRACK_GAIN", "R128_ALBUM_GAIN" };

bool isGainTag (const TagLib::String& name)
{
    const auto upper = name.upper();
    return std::any_of (std::begin (gainTagNames), std::end (gainTagNames), [&] (const char* known) { return upper == known; });
}

// Name and value pairs, in the order written.
std::vector<std::pair<std::string, std::string>> replayGainValues (const GainTags& tags)
{
    std::vector<std::pair<std::string, std::string>> values { { "REPLAYGAIN_TRACK_GAIN", gainTagText (tags.track.gainDb) },
                                                              { "REPLAYGAIN_TRACK_PEAK", peakTagText (tags.track.peak) } };
    if (tags.album)
    {
        values.push_back ({ "REPLAYGAIN_ALBUM_GAIN", gainTagText (tags.album->gainDb) });
        values.push_back ({ "REPLAYGAIN_ALBUM_PEAK", peakTagText (tags.album->peak) });
    }
    return values;
}

void writeXiph (TagLib::Ogg::XiphComment& comment, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto* name : gainTagNames)
        comment.removeFields (name);
    for (const auto& [name, value] : values)
        comment.addField (name, value);
}

void writeId3 (TagLib::ID3v2::Tag& tag, const std::vector<std::pair<std::string, std::string>>& values)
{
    const auto frames = tag.frameList ("TXXX"); // a copy: removing deletes the frames
    for (auto* frame : frames)
        if (auto* text = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*> (frame); text != nullptr && isGainTag (text->description()))
            tag.removeFrame (frame);

    for (const auto& [name, value] : values)
    {
        auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame (TagLib::String::Latin1);
        frame->setDescription (name);
        frame->setText (value);
        tag.addFrame (frame);
    }
}

void writeMp4 (TagLib::MP4::Tag& tag, const std::vector<std::pair<std::string, std::string>>& values)
{
    const TagLib::String freeform = "----:com.apple.iTunes:";
    std::vector<TagLib::String> stale;
    for (const auto& [key, item] : tag.itemMap())
        if (key.upper().startsWith (freeform.upper()) && isGainTag (key.substr (freeform.size())))
            stale.push_back (key);
    for (const auto& key : stale)
        tag.removeItem (key);

    for (const auto& [name, value] : values)
        tag.setItem (freeform + name, TagLib::MP4::Item (TagLib::StringList (TagLib::String (value))));
}

// Writes the tags into the file at `path` in place; why not when it could not.
juce::String writeInPlace (const std::string& path, const GainTags& tags)
{
    const TagLib::FileRef ref (path.c_str(), false);
    const juce::String unsupported = "ReplayGain tags go into MP3, FLAC, Ogg Vorbis, Opus and M4A files only.";
    if (ref.isNull())
        return unsupported;

    auto* file = ref.file();
    const auto values = replayGainValues (tags);
    bool saved = false;

    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*> (file))
    {
        writeId3 (*mpeg->ID3v2Tag (true), values);
        // Only the ID3v2 tag is written; ID3v1 and APE tags stay as they are.
        saved = mpeg->save (TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate);
    }
    else if (auto* flac = dynamic_cast<TagLib::FLAC::File*> (file))
    {
        writeXiph (*flac->xiphComment (true), values);
        saved = flac->save();
    }
    else if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*> (file))
    {
        writeXiph (*vorbis->tag(), values);
        saved = vorbis->save();
    }
    else if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*> (file))
    {
        // RFC 7845: no REPLAYGAIN_ tags and no peaks in Opus, the R128 gains instead.
        std::vector<std::pair<std::string, std::string>> r128 { { "R128_TRACK_GAIN", std::to_string (r128Gain (tags.track.gainDb)) } };
        if (tags.album)
            r128.push_back ({ "R128_ALBUM_GAIN", std::to_string (r128Gain (tags.album->gainDb)) });
        writeXiph (*opus->tag(), r128);
        saved = opus->save();
    }
    else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*> (file))
    {
        writeMp4 (*mp4->tag(), values);
        saved = mp4->save();
    }
    else
    {
        return unsupported;
    }

    return saved ? juce::String() : "The tags could not be saved.";
}

bool copyFile (int from, int to)
{
    std::vector<char> chunk (1 << 20);
    for (;;)
    {
        const auto n = ::read (from, chunk.data(), chunk.size());
        if (n == 0)
            return true;
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t written = 0; written < n;)
        {
            const auto w = ::write (to, chunk.data() + written, (size_t) (n - written));
            if (w < 0 && errno != EINTR)
                return false;
            written += std::max<ssize_t> (w, 0);
        }
    }
}

// A copy of the file beside it, hidden and keeping its extension (which picks the tag
// format and the decoder), with its permissions; empty when none could be made.
std::string copyBeside (const std::string& original, const struct stat& info, juce::String& error)
{
    const auto slash = original.rfind ('/');
    const auto folder = original.substr (0, slash + 1), name = original.substr (slash + 1);
    const auto dot = name.rfind ('.');
    const auto extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr (dot);

    auto copy = folder + "." + name + ".tagging-XXXXXX" + extension;
    const int to = ::mkstemps (copy.data(), (int) extension.size());
    if (to < 0)
    {
        error = "No copy could be made beside it (" + juce::String (std::strerror (errno)) + ").";
        return {};
    }

    const int from = ::open (original.c_str(), O_RDONLY | O_CLOEXEC);
    const bool copied = from >= 0 && copyFile (from, to) && ::fchmod (to, info.st_mode & 07777) == 0 && ::fsync (to) == 0;
    if (from >= 0)
        ::close (from);
    if (::close (to) != 0 || ! copied)
    {
        error = "No copy could be made beside it.";
        ::unlink (copy.c_str());
        return {};
    }
    return copy;
}

// Fills the buffer from the stream as far as it goes; how many samples it holds.
int readFull (cr::DecodeStream& stream, juce::AudioBuffer<float>& buffer)
{
    int filled = 0;
    while (filled < buffer.getNumSamples())
    {
        const auto n = stream.read (buffer, filled, buffer.getNumSamples() - filled);
        if (n <= 0)
            break;
        filled += n;
    }
    return filled;
}
} // namespace

std::string gainTagText (double gainDb)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.2f dB", gainDb);
    return std::strcmp (text, "-0.00 dB") == 0 ? "0.00 dB" : text;
}

std::string peakTagText (double peak)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.6f", peak);
    return text;
}

int r128Gain (double replayGainDb)
{
    return (int) std::clamp (std::lround ((replayGainDb - 5.0) * 256.0), -32768L, 32767L);
}

bool sameDecodedAudio (const juce::File& a, const juce::File& b)
{
    const auto first = insapp::openStream (a), second = insapp::openStream (b);
    if (first->failure() != cr::DecodeFailure::none || second->failure() != cr::DecodeFailure::none
        || first->sampleRate() != second->sampleRate() || first->fileChannels() != second->fileChannels()
        || first->channels() != second->channels())
        return false;

    constexpr int chunk = 65536;
    juce::AudioBuffer<float> one (first->channels(), chunk), other (second->channels(), chunk);
    for (;;)
    {
        const auto n = readFull (*first, one);
        if (n != readFull (*second, other))
            return false;
        for (int ch = 0; ch < one.getNumChannels(); ++ch)
            if (std::memcmp (one.getReadPointer (ch), other.getReadPointer (ch), (size_t) n * sizeof (float)) != 0)
                return false;
        if (n < chunk)
            return first->failure() == cr::DecodeFailure::none && second->failure() == cr::DecodeFailure::none;
    }
}

juce::String writeReplayGainTags (const std::string& path, const GainTags& tags)
{
    // A link stays a link: the file it leads to is the one replaced.
    char resolved[PATH_MAX];
    struct stat info {};
    if (::realpath (path.c_str(), resolved) == nullptr || ::stat (resolved, &info) != 0 || ! S_ISREG (info.st_mode))
        return "The file is no longer there.";
    const std::string original = resolved;

    juce::String error;
    const auto copy = copyBeside (original, info, error);
    if (copy.empty())
        return error;

    error = writeInPlace (copy, tags);
    if (error.isEmpty())
    {
        const FileAlias before (original), after (copy);
        if (! sameDecodedAudio (before.file(), after.file()))
            error = "Writing the tags would have changed the audio.";
    }
    if (error.isEmpty() && ::rename (copy.c_str(), original.c_str()) != 0)
        error = "The tagged copy could not replace the file (" + juce::String (std::strerror (errno)) + ").";

    if (error.isNotEmpty())
        ::unlink (copy.c_str());
    return error;
}
} // namespace report
