// The size a plug-in's window opens at, and the size saved with a project.
#include "plugin/EditorSize.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using pluginshell::EditorSize;

TEST (EditorSize, WithoutASavedSizeTheWindowFitsTheScreenWithRoomForTheHost)
{
    const struct
    {
        juce::Rectangle<int> userArea;
        int width;
    } cases[] = {
        { { 0, 0, 1920, 1050 }, 1160 },  // room to spare: the default
        { { 0, 0, 1366, 740 }, 996 },    // a laptop: 90 % of its height
        { { 0, 0, 1280, 690 }, 940 },    // 1280 x 720: the smallest window
        { { 0, 0, 1024, 2000 }, 940 },   // narrow: never below the smallest
        { { 0, 0, 3840, 2100 }, 1160 },  // large: still the default
        { {}, 1160 },                    // no display known
    };
    for (const auto& c : cases)
    {
        const EditorSize size;
        EXPECT_EQ (size.widthToOpen (c.userArea), c.width) << c.userArea.toString();
        if (! c.userArea.isEmpty())
            EXPECT_LE (EditorSize::heightFor (c.width) + 60, std::max (c.userArea.getHeight(), 720))
                << "room for a title bar and a panel";
    }
}

TEST (EditorSize, TheUsersSizeIsSavedAndRestoredAndGarbageIsIgnored)
{
    EditorSize size;
    juce::ValueTree unsaved ("STATE");
    size.save (unsaved);
    EXPECT_EQ (unsaved.getNumChildren(), 0) << "nothing to save until the user resizes";

    size.set (1500);
    juce::ValueTree state ("STATE");
    size.save (state);
    EditorSize restored;
    restored.restore (state);
    EXPECT_EQ (restored.widthToOpen ({ 0, 0, 1280, 690 }), 1500) << "the user's size wins over the screen's";

    const juce::var garbage[] = { "wide", 100, 99999, std::numeric_limits<double>::quiet_NaN(), juce::var() };
    for (const auto& value : garbage)
    {
        juce::ValueTree bad ("STATE");
        bad.appendChild (juce::ValueTree ("EDITOR", { { "width", value } }), nullptr);
        EditorSize kept;
        kept.set (1200);
        kept.restore (bad);
        EXPECT_EQ (kept.widthToOpen ({}), 1200) << value.toString();
    }
}
} // namespace
