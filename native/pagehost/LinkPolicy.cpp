#include "LinkPolicy.h"

namespace pagehost
{
namespace
{
// The framework opens URLs through "/bin/sh -c" with the address in double quotes, where
// '$', '`', '"' and '\' still act; only plain URL characters may reach it.
bool hasOnlyPlainUrlCharacters (const juce::String& text)
{
    return text.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                              "-._~:/?#[]@!&'()*+,;=%");
}

juce::String wwwSiteUrl()
{
    const juce::String site (kMakerSiteUrl);
    const juce::String scheme ("https://");
    return scheme + "www." + site.substring (scheme.length());
}
} // namespace

bool isAllowedExternalUrl (const juce::String& text)
{
    const auto belowSite = text.startsWith (kMakerSiteUrl) || text.startsWith (wwwSiteUrl());
    return belowSite && hasOnlyPlainUrlCharacters (text);
}

bool openExternalUrl (const juce::Array<juce::var>& arguments)
{
    const auto text = arguments.isEmpty() ? juce::String() : arguments.getReference (0).toString();

    if (! isAllowedExternalUrl (text))
        return false;

    // The outcome of the launch is not waited for: accepted means handed to the system.
    juce::URL::createWithoutParsing (text).launchInDefaultBrowser();
    return true;
}
} // namespace pagehost
