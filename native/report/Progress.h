#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace report
{
// Seconds left for the files not yet done, assuming the rest go at the pace of those
// done so far, per byte of file (a long file takes longer than a short one). Nothing
// until a file with bytes is done.
std::optional<double> secondsLeft (double elapsedSeconds, uint64_t bytesDone, uint64_t bytesTotal);

// "3 of 12 files analysed, about 1:20 left".
std::string progressLine (std::size_t done, std::size_t total, std::optional<double> left);
} // namespace report
