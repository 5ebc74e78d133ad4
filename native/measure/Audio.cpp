#include "Audio.h"

#include <algorithm>
#include <cmath>

namespace cr
{
double amplitudeToDb (double amplitude)
{
    return 20.0 * std::log10 (std::max (1e-12, amplitude));
}
} // namespace cr
