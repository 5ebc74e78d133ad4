#include "Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace report
{
std::optional<double> secondsLeft (double elapsedSeconds, uint64_t bytesDone, uint64_t bytesTotal)
{
    if (bytesDone == 0 || ! (elapsedSeconds >= 0.0))
        return std::nullopt;

    const auto bytesLeft = bytesTotal > bytesDone ? bytesTotal - bytesDone : 0;
    return elapsedSeconds * (double) bytesLeft / (double) bytesDone;
}

std::string progressLine (std::size_t done, std::size_t total, std::optional<double> left)
{
    auto line = std::to_string (done) + " of " + std::to_string (total) + " files analysed";

    if (done >= total)
        return line;
    if (! left)
        return line + ", estimating the time left";

    // Whole seconds, at least one while files are left.
    const auto seconds = std::max<long long> (1, std::llround (*left));
    const auto minutes = seconds / 60, hours = minutes / 60;
    char clock[32];
    if (hours > 0)
        std::snprintf (clock, sizeof clock, "%lld:%02lld:%02lld", hours, minutes % 60, seconds % 60);
    else
        std::snprintf (clock, sizeof clock, "%lld:%02lld", minutes, seconds % 60);
    return line + ", about " + clock + " left";
}
} // namespace report
