#pragma once

#include <string>
#include <vector>

namespace cr
{
// Where a file's channel is meant to play, numbered as WAV's channel mask and FFmpeg
// number the positions; `other` for any position loudness does not weigh.
enum class Speaker
{
    frontLeft,
    frontRight,
    frontCentre,
    lowFrequency,
    backLeft,
    backRight,
    frontLeftOfCentre,
    frontRightOfCentre,
    backCentre,
    sideLeft,
    sideRight,
    other
};

// Which of a file's channels are measured, and how. 5.0, 5.1 and 7.1 files are measured
// whole, loudness weighing each channel as ITU-R BS.1770 does (fronts 1.0, surrounds 1.41,
// the LFE not at all); other files have their first two channels measured, all weighing
// 1.0. Channels are named as FFmpeg names them (FL, FR, FC, LFE, BL, BR, SL, SR …).
struct ChannelLayout
{
    std::string name;                      // "mono", "stereo", "5.0", "5.1", "7.1", or "N channels"
    std::vector<std::string> fileChannels; // every channel of the file
    std::vector<std::string> measured;     // the file's first measured.size() channels
    std::vector<double> loudnessWeights;   // one per measured channel
    bool surround = false;                 // a 5.0, 5.1 or 7.1 file, measured whole

    // The channels the stereo measures (correlation, width, goniometer) read: the front
    // pair, or the one channel of a mono file. The spectrum reads the same of a surround
    // file, and every measured channel of any other.
    std::size_t stereoChannels() const noexcept { return measured.size() < 2 ? measured.size() : 2; }
    std::size_t spectrumChannels() const noexcept { return surround ? 2 : measured.size(); }
};

ChannelLayout channelLayout (const std::vector<Speaker>& fileChannels);

// A file of that many channels whose positions are not known: measured as any file other
// than a 5.0, 5.1 or 7.1 one.
ChannelLayout channelLayout (int numChannels);
} // namespace cr
