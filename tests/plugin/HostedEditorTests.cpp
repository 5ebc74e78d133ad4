// The editor of a loaded bundle in this host's own window, under a private X server: the
// page renders, it runs in the helper shipped inside the bundle, and editors and
// instances come and go without leaving processes or threads behind.
#include "MeterBundle.h"
#include "RealTimeAudio.h"
#include "TestSystem.h"
#include "common/MessageLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>

namespace
{
using meterbundle::Format;
using namespace std::chrono_literals;
using messageloop::pumpFor;
using messageloop::pumpUntil;

// A page has rendered once the window is no longer one flat colour (the editor's own
// background, or an empty web view): text and controls bring many colours, and no
// single one covers nearly everything.
bool looksRendered (const testsystem::ColourSpread& spread)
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

    testsystem::ColourSpread spread() const
    {
        return testsystem::colourSpread (testsystem::grabWindow (reinterpret_cast<unsigned long> (editor->getWindowHandle())));
    }

    // Waits for the page to render, looking at the window four times a second.
    bool waitForPage() const
    {
        for (auto waited = 0ms; waited < 60s; waited += 250ms)
        {
            pumpFor (250ms);
            if (looksRendered (spread()))
                return true;
        }
        return false;
    }

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

class HostedEditor : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override { ASSERT_TRUE (testsystem::privateDisplay().isRunning()) << "Xvfb did not start"; }

    meterbundle::Host host;
};
} // namespace

TEST_P (HostedEditor, ThePageRendersInTheHelperFromTheBundle)
{
    auto instance = host.load (GetParam(), scriptedhost::RealTimeAudio::rate, scriptedhost::RealTimeAudio::blockSize);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());
    const scriptedhost::RealTimeAudio audio (*instance);
    const auto before = testsystem::childProcesses();

    EditorWindow window (*instance);
    ASSERT_TRUE (window.isOpen());
    const auto blank = window.spread();
    EXPECT_FALSE (looksRendered (blank)) << "before the page: " << blank.distinctColours << " colours";

    ASSERT_TRUE (window.waitForPage()) << window.spread().distinctColours << " colours, the commonest covering "
                                       << window.spread().dominantShare;

    const auto children = testsystem::childProcessesSince (before);
    ASSERT_EQ (children.size(), 1u);
    EXPECT_EQ (testsystem::executableOf (*children.begin()),
               testsystem::canonicalPath (meterbundle::webViewHelper (GetParam()).getFullPathName().toStdString()));
}

TEST_P (HostedEditor, OpeningAndClosingLeavesNothingBehind)
{
    auto instance = host.load (GetParam(), scriptedhost::RealTimeAudio::rate, scriptedhost::RealTimeAudio::blockSize);
    ASSERT_NE (instance, nullptr);
    const scriptedhost::RealTimeAudio audio (*instance);

    // The first editor starts what the framework keeps for the process (timer threads).
    {
        EditorWindow window (*instance);
        ASSERT_TRUE (window.waitForPage());
    }
    pumpFor (200ms);
    const auto children = testsystem::childProcesses();
    const auto threads = testsystem::threadCount();

    for (int cycle = 0; cycle < 20; ++cycle)
    {
        EditorWindow window (*instance);
        // Every other editor closes while its web view is still starting.
        if (cycle % 2 == 0)
            ASSERT_TRUE (window.waitForPage()) << "cycle " << cycle;
        else
            pumpFor (50ms);
    }

    // Threads are counted, not named: the framework's plug-in wrappers replace their own
    // message thread whenever a window closes, and the web engine's library keeps a
    // thread for a while. A thread left by each window would show twenty times over.
    const auto noneLeft = [&] { return testsystem::childProcesses() == children && testsystem::threadCount() <= threads; };
    EXPECT_TRUE (pumpUntil (noneLeft, 5s)) << testsystem::childProcesses().size() << " children (" << children.size()
                                           << " before), " << testsystem::threadCount() << " threads (" << threads
                                           << " before)";
    EXPECT_TRUE (testsystem::listeningLoopbackSockets().empty()) << "the plug-in's page server still listens";
}

TEST_P (HostedEditor, TheInstanceCanGoRightAfterItsEditor)
{
    const auto before = testsystem::childProcesses();
    auto instance = host.load (GetParam(), scriptedhost::RealTimeAudio::rate, scriptedhost::RealTimeAudio::blockSize);
    ASSERT_NE (instance, nullptr);
    {
        const scriptedhost::RealTimeAudio audio (*instance);
        EditorWindow window (*instance);
        ASSERT_TRUE (window.waitForPage());
    }
    {
        const testsystem::Deadline deadline (20s, "deleting the instance");
        instance.reset();
    }

    pumpFor (1s); // anything still queued for the editor or the instance runs now
    EXPECT_EQ (testsystem::childProcesses(), before);
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          HostedEditor,
                          ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return meterbundle::nameOf (info.param); });
