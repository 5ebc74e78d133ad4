#include "MeterPage.h"

#include "corvane_meter_page.h"
#include "pagehost/PageResources.h"

namespace cmp
{
std::optional<pagehost::Resource> serveMeterPage (const juce::String& path)
{
    return pagehost::serveEmbedded (path, meterpage::files(), pagehost::meterFlavour);
}
} // namespace cmp
