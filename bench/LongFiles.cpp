// Writes the small files that once took gigabytes to read (bench/long-files-memory.sh
// measures what they cost now):
//
//   long_files DIR
//
// - "9 h 19 min.flac": 71.6 kB, 4,096 constant stereo frames of 65,535 samples at 8 kHz;
// - "67 min.flac": 8.6 kB, 490 such frames;
// - "sparse 512 MB.wav": an 8-bit mono WAV at 8 kHz whose 512 MiB of data (18.6 hours)
//   take no disk.
#include "common/AudioFixtures.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: long_files DIR\n");
        return 2;
    }

    const juce::File dir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const bool written = dir.createDirectory()
                      && fixtures::writeConstantFlac (dir.getChildFile ("9 h 19 min.flac"), 4096, 8000)
                      && fixtures::writeConstantFlac (dir.getChildFile ("67 min.flac"), 490, 8000)
                      && fixtures::writeSparseWav (dir.getChildFile ("sparse 512 MB.wav"), juce::int64 { 512 } << 20, 8000);

    if (! written)
    {
        std::fprintf (stderr, "could not write the files into %s\n", dir.getFullPathName().toRawUTF8());
        return 1;
    }

    return 0;
}
