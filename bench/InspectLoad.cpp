// Decodes and inspects one file as Corvane Inspect does (insapp::decodeFile, then the
// whole-buffer report) and reports the time it took, or the file's error message. Its peak
// memory is the application's cost of one file: bench/long-files-memory.sh measures it.
//
//   inspect_load FILE
//
// Timing here is reported, never judged: this is not a test.
#include "inspection/Decoding.h"
#include "inspection/Inspection.h"

#include <chrono>
#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: inspect_load FILE\n");
        return 2;
    }

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto start = std::chrono::steady_clock::now();
    const auto decoded = insapp::decodeFile (file);

    if (decoded.buffer == nullptr)
    {
        std::fprintf (stderr, "%s\n", decoded.error.toRawUTF8());
        return 1;
    }

    const auto report = insapp::inspectBuffer (*decoded.buffer, decoded.sampleRate);
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    std::printf ("%s: %.1f s of audio at %.0f Hz inspected in %.3f s; %.1f LUFS\n", file.getFileName().toRawUTF8(),
                 decoded.buffer->getNumSamples() / decoded.sampleRate, decoded.sampleRate, seconds, report.lufs);
    return 0;
}
