#include "InspectPage.h"

#include "corvane_inspect_page.h"
#include "pagehost/PageResources.h"

namespace insapp
{
std::optional<pagehost::Resource> serveInspectPage (const InspectSession& session, const juce::String& path)
{
    if (path.startsWith (kHeadRoute))
        return session.headResource (path.fromFirstOccurrenceOf (kHeadRoute, false, false));

    if (path == kSettingsRoute)
        return session.settingsResource();

    return pagehost::serveEmbedded (path, inspectpage::files(), pagehost::inspectFlavour);
}
} // namespace insapp
