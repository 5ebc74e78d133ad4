// libebur128's measurement time for a raw stereo float file (interleaved f32le), the file
// already in memory: integrated loudness, loudness range and true peak, as
// bench/report-vs-peers.sh compares whole corvane-report runs with it.
//   ebur128_file FILE RATE   prints: seconds lufs lra truePeakDb (median of five runs)
#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::fputs ("usage: ebur128_file FILE RATE\n", stderr);
        return 2;
    }

    std::ifstream in (argv[1], std::ios::binary);
    std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    std::vector<float> samples (bytes.size() / sizeof (float));
    std::copy_n (bytes.data(), samples.size() * sizeof (float), reinterpret_cast<char*> (samples.data()));
    const auto frames = samples.size() / 2;
    const auto rate = std::strtoul (argv[2], nullptr, 10);

    std::vector<double> times;
    double lufs = 0.0, lra = 0.0, peakL = 0.0, peakR = 0.0;

    for (int run = 0; run < 5; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        auto* meter = ebur128_init (2, rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
        constexpr std::size_t chunk = 65536;
        for (std::size_t at = 0; at < frames; at += chunk)
            ebur128_add_frames_float (meter, samples.data() + 2 * at, std::min (chunk, frames - at));
        ebur128_loudness_global (meter, &lufs);
        ebur128_loudness_range (meter, &lra);
        ebur128_true_peak (meter, 0, &peakL);
        ebur128_true_peak (meter, 1, &peakR);
        ebur128_destroy (&meter);
        times.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }

    std::sort (times.begin(), times.end());
    std::printf ("%.3f %.2f %.2f %.2f\n", times[2], lufs, lra, 20.0 * std::log10 (std::max (peakL, peakR)));
    return 0;
}
