// Loads one reference as Corvane Reference does (its format list, resampling to the host
// rate, the whole-file analysis) and reports the time it took and what the loaded
// reference holds in memory.
//
//   reference_load FILE [HOST_RATE]
//
// bench/reference-load-vs-ffmpeg.sh times it against FFmpeg's ebur128 filter. Timing here
// is reported, never judged: this is not a test.
#include "reference/ReferenceLoading.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::fprintf (stderr, "usage: reference_load FILE [HOST_RATE]\n");
        return 2;
    }

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const double hostRate = argc == 3 ? std::atof (argv[2]) : 48000.0;

    juce::AudioFormatManager formats;
    crp::registerReferenceFormats (formats);

    const auto start = std::chrono::steady_clock::now();
    const auto decoded = crp::decodeReference (file, formats, hostRate);
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    if (decoded.buffer == nullptr)
    {
        std::fprintf (stderr, "%s\n", decoded.error.toRawUTF8());
        return 1;
    }

    const auto& buffer = *decoded.buffer;
    const auto& analysis = buffer.analysis;
    const double samplesBytes = static_cast<double> (buffer.left.capacity() + buffer.right.capacity()) * sizeof (float);
    const double analysisBytes = static_cast<double> ((analysis.spectrum.capacity() + analysis.waveform.capacity()) * sizeof (float));
    std::printf ("%s: %.1f s of audio at %.0f Hz loaded in %.3f s; %.1f LUFS, %.2f dBTP\n",
                 buffer.name.c_str(), buffer.duration(), buffer.sampleRate, seconds, analysis.lufs, analysis.truePeakDb);
    std::printf ("held in the library: %.1f MiB of samples + %.1f KiB of analysis\n",
                 samplesBytes / (1024.0 * 1024.0), analysisBytes / 1024.0);
    return 0;
}
