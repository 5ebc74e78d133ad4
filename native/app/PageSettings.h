#pragma once

#include <juce_core/juce_core.h>

namespace insapp
{
// The Inspect page's own settings (its loudness target, its volume), kept between
// launches. The web view keeps nothing on disk, so the page stores them here: text values
// under short names, in a file only its user can read.
class PageSettings
{
public:
    // Reads the file; a missing, unreadable or malformed one holds no settings. An empty
    // file name keeps the settings for this run only.
    explicit PageSettings (juce::File file = {});

    // $XDG_CONFIG_HOME/corvane-inspect/page-settings.json (~/.config when unset).
    static juce::File defaultFile();

    // Every setting, as an object of texts.
    juce::var values() const;

    // Stores one setting and writes the file. False, with nothing changed, for a name or
    // value the page never stores (names are 1 to 64 letters, digits, '-', '_' or '.';
    // values up to 1,024 characters; at most 64 settings).
    bool set (const juce::String& name, const juce::String& value);

    // The settings as a script that defines them for the page, ASCII only.
    juce::String script() const;

private:
    void write() const;

    juce::File file;
    juce::NamedValueSet settings;
};
} // namespace insapp
