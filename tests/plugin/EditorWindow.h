#pragma once

// A host's window for a plug-in instance's editor, and how a test tells that its page has
// rendered. Header-only: each host program compiles it against its own framework copy.
#include "TestSystem.h"
#include "common/MessageLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <memory>

namespace editorwindow
{
using namespace std::chrono_literals;

// A page has rendered once the window is no longer one flat colour (the editor's own
// background, or an empty web view): text and controls bring many colours, and no
// single one covers nearly everything.
inline bool looksRendered (const testsystem::ColourSpread& spread)
{
    return spread.distinctColours >= 32 && spread.dominantShare < 0.9;
}

// The host's window for the instance's editor.
class EditorWindow
{
public:
    explicit EditorWindow (juce::AudioPluginInstance& instance) : editor (instance.createEditorIfNeeded())
    {
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
    }

    ~EditorWindow()
    {
        const testsystem::Deadline deadline (20s, "closing the editor");
        editor.reset();
    }

    EditorWindow (const EditorWindow&) = delete;
    EditorWindow& operator= (const EditorWindow&) = delete;

    bool isOpen() const { return editor != nullptr; }

    testsystem::Picture picture() const
    {
        return testsystem::grabWindow (reinterpret_cast<unsigned long> (editor->getWindowHandle()));
    }

    testsystem::ColourSpread spread() const { return testsystem::colourSpread (picture()); }

    // Waits for the page to render, looking at the window four times a second.
    bool waitForPage() const
    {
        for (auto waited = 0ms; waited < 60s; waited += 250ms)
        {
            messageloop::pumpFor (250ms);
            if (looksRendered (spread()))
                return true;
        }
        return false;
    }

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace editorwindow
