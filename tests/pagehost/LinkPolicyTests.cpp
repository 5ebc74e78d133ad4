#include "pagehost/LinkPolicy.h"

#include <gtest/gtest.h>

using pagehost::isAllowedExternalUrl;

TEST (LinkPolicy, AcceptsOnlyAddressesBelowTheMakersSite)
{
    const struct
    {
        const char* url;
        bool allowed;
    } cases[] = {
        { "https://corvane.audio/", true },
        { "https://corvane.audio/guides/loudness?from=inspect&v=2#targets", true },
        { "https://www.corvane.audio/", true },
        { "https://www.corvane.audio/support", true },
        { "", false },
        { "https://corvane.audio", false },                  // no path: not below the site
        { "https://corvane.audio.evil.example/", false },   // look-alike host
        { "https://corvane.audio@evil.example/", false },
        { "https://corvane.audio:8443/", false },
        { "http://corvane.audio/", false },
        { "HTTPS://corvane.audio/", false },
        { "https://Corvane.audio/", false },
        { " https://corvane.audio/", false },
        { "https://example.com/?next=https://corvane.audio/", false },
        { "mailto:hello@corvane.audio", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)//https://corvane.audio/", false },
        // The browser is launched through a shell: nothing it would act on inside quotes.
        { "https://corvane.audio/$(touch pwned)", false },
        { "https://corvane.audio/`touch pwned`", false },
        { "https://corvane.audio/\"; touch pwned; \"", false },
        { "https://corvane.audio/a\\b", false },
        { "https://corvane.audio/a b", false },
        { "https://corvane.audio/\n", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isAllowedExternalUrl (c.url), c.allowed) << c.url;

    EXPECT_FALSE (isAllowedExternalUrl (juce::String (juce::CharPointer_UTF8 ("https://corvane.audio/caf\xc3\xa9"))));
}

TEST (LinkPolicy, OpenExternalUrlRefusesWithoutLaunching)
{
    EXPECT_FALSE (pagehost::openExternalUrl ({}));
    EXPECT_FALSE (pagehost::openExternalUrl ({ juce::var ("mailto:hello@corvane.audio") }));
    EXPECT_FALSE (pagehost::openExternalUrl ({ juce::var ("https://example.com/") }));
    EXPECT_FALSE (pagehost::openExternalUrl ({ juce::var (42) }));
}
