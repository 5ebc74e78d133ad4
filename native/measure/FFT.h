#pragma once

#include <cstdint>
#include <vector>

namespace cr
{
// Fixed-size radix-2 complex FFT with a periodic Hann window. Built once per size;
// forward() and powerSpectrum() never allocate.
class FFT
{
public:
    explicit FFT (int n);

    int getSize() const noexcept { return size; }

    // In-place, unnormalised forward transform.
    void forward (float* re, float* im) const noexcept;

    // Windowed power spectrum of n input samples into n/2 bins; a sine of amplitude A
    // centred on a bin reads A². Uses the object's scratch: one thread per object.
    void powerSpectrum (const float* input, float* output) const noexcept;

    const std::vector<uint32_t>& getBitReverse() const noexcept { return bitReverse; }
    const std::vector<float>& getWindow() const noexcept { return window; }

private:
    int size;
    std::vector<uint32_t> bitReverse;
    std::vector<float> cosTable;
    std::vector<float> sinTable;
    std::vector<float> window;
    // (j, bitReverse[j]) for every j < bitReverse[j], flattened: the swaps of the permutation.
    std::vector<uint32_t> swapPairs;
    // cosTable/sinTable entries regrouped per butterfly stage (unit-stride access).
    std::vector<float> stageCos;
    std::vector<float> stageSin;
    mutable std::vector<float> workRe;
    mutable std::vector<float> workIm;
};
} // namespace cr
