#include "ReferencePage.h"

#include "corvane_reference_page.h"
#include "pagehost/PageResources.h"

namespace crp
{
std::optional<pagehost::Resource> serveReferencePage (const juce::String& path)
{
    return pagehost::serveEmbedded (path, referencepage::files(), pagehost::referenceFlavour);
}
} // namespace crp
