#include "InspectPage.h"

#include "corvane_inspect_page.h"
#include "pagehost/PageResources.h"

namespace insapp
{
std::optional<pagehost::Resource> serveInspectPage (const juce::String& path)
{
    return pagehost::serveEmbedded (path, inspectpage::files(), pagehost::inspectFlavour);
}
} // namespace insapp
