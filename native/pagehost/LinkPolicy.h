#pragma once

#include <juce_core/juce_core.h>

namespace pagehost
{
// The maker's web site: the only place external links may lead.
inline constexpr const char* kMakerSiteUrl = "https://corvane.audio/";

// True only for an address below the maker's site, with or without "www." (exact,
// case-sensitive prefixes; the trailing slash keeps look-alike hosts out), made only of
// plain URL characters.
bool isAllowedExternalUrl (const juce::String& text);

// The page's external-link function: argument 1 is the URL text (missing means empty).
// An accepted URL is handed to the default browser; returns whether it was accepted.
bool openExternalUrl (const juce::Array<juce::var>& arguments);
} // namespace pagehost
