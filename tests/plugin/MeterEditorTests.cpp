// The editor in a real window under a private X server, with the processor fed from an
// audio thread as a host would: the page connects, frames flow, the window keeps its
// proportions, and editors come and go without leaving processes, threads or sockets.
#include "RealTimeAudio.h"
#include "TestSystem.h"
#include "common/MessageLoop.h"
#include "meter/PluginEditor.h"
#include "meter/PluginProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using messageloop::pumpFor;
using messageloop::pumpUntil;

// The processor's editor as the only content of a top-level window.
class OpenEditor
{
public:
    explicit OpenEditor (cmp::CorvaneMeterProcessor& processor)
        : editor (dynamic_cast<cmp::CorvaneMeterEditor*> (processor.createEditorIfNeeded()))
    {
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowIsResizable);
        editor->setVisible (true);
    }

    ~OpenEditor()
    {
        const testsystem::Deadline deadline (20s, "closing the editor");
        editor.reset();
    }

    OpenEditor (const OpenEditor&) = delete;
    OpenEditor& operator= (const OpenEditor&) = delete;

    cmp::CorvaneMeterEditor& operator*() const { return *editor; }
    cmp::CorvaneMeterEditor* operator->() const { return editor.get(); }

    bool waitForPage() const { return pumpUntil ([this] { return editor->getPage().canReceiveEvents(); }, 60s); }

private:
    std::unique_ptr<cmp::CorvaneMeterEditor> editor;
};

// What the process holds that an editor could leave behind. Threads are counted, not
// named: the web engine's library, loaded to see whether it is there, keeps a thread of
// its own for a while. A thread left by each window would show twenty times over.
struct Leftovers
{
    std::set<pid_t> children = testsystem::childProcesses();
    int threads = testsystem::threadCount();
    std::set<unsigned long> sockets = testsystem::listeningLoopbackSockets();

    bool within (const Leftovers& before) const
    {
        return children == before.children && sockets == before.sockets && threads <= before.threads;
    }
};

class MeterEditor : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (testsystem::privateDisplay().isRunning()) << "Xvfb did not start"; }
};
} // namespace

TEST_F (MeterEditor, ThePageConnectsAndReceivesAboutThirtyFramesASecond)
{
    cmp::CorvaneMeterProcessor processor;
    scriptedhost::RealTimeAudio audio (processor);
    const auto before = testsystem::childProcesses();

    OpenEditor editor (processor);
    ASSERT_TRUE (editor.waitForPage()) << "the page never opened its event stream";

    // As in a plug-in bundle, the page runs in the helper found beside the binary.
    const auto children = testsystem::childProcessesSince (before);
    ASSERT_EQ (children.size(), 1u);
    const auto helper = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("corvane-webview-helper");
    EXPECT_EQ (testsystem::executableOf (*children.begin()), testsystem::canonicalPath (helper.getFullPathName().toStdString()));

    pumpFor (500ms);
    const auto start = std::chrono::steady_clock::now();
    const auto first = editor->getPage().getEventsWritten();
    pumpFor (3s);
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const double perSecond = static_cast<double> (editor->getPage().getEventsWritten() - first) / seconds;

    EXPECT_GE (perSecond, 20.0);
    EXPECT_LE (perSecond, 40.0);
    EXPECT_TRUE (processor.isPlaying());
}

// On the test's 1920 × 1080 screen the window opens at its default size, keeps the page's
// proportions within its limits (the smallest fits a 1280 × 720 screen), and reopens,
// from a saved project, at the size the user left it.
TEST_F (MeterEditor, TheWindowKeepsItsProportionsAndLimitsAndReopensAtTheUsersSize)
{
    juce::MemoryBlock saved;
    juce::Rectangle<int> left;
    {
        cmp::CorvaneMeterProcessor processor;
        OpenEditor editor (processor);
        EXPECT_EQ (editor->getWidth(), 1160);
        EXPECT_NEAR (editor->getHeight(), 776, 1);

        const std::pair<int, int> requests[] = { { 100, 100 }, { 5000, 5000 }, { 2896, 968 }, { 1160, 1936 },
                                                 { 2000, 1400 }, { 1300, 700 }, { 3000, 2000 }, { 1024, 686 } };
        for (const auto& [width, height] : requests)
        {
            editor->setBoundsConstrained ({ 0, 0, width, height });
            pumpFor (50ms);

            const auto w = editor->getWidth(), h = editor->getHeight();
            EXPECT_GE (w, 940) << width << " x " << height;
            EXPECT_LE (w, 2896) << width << " x " << height;
            EXPECT_GE (h, 628) << width << " x " << height;
            EXPECT_LE (h, 1936) << width << " x " << height;
            EXPECT_NEAR (static_cast<double> (w) / h, 1448.0 / 968.0, 0.002) << w << " x " << h;
            ASSERT_NE (editor->getPeer(), nullptr);
            EXPECT_EQ (editor->getPeer()->getBounds().getWidth(), w) << "the window follows";
        }
        left = editor->getLocalBounds();
        EXPECT_NEAR (left.getWidth(), 1024, 3) << "the last size asked for";
        processor.getStateInformation (saved);
    }

    cmp::CorvaneMeterProcessor reopened;
    reopened.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    OpenEditor editor (reopened);
    EXPECT_EQ (editor->getWidth(), left.getWidth());
    EXPECT_NEAR (editor->getHeight(), left.getHeight(), 1);
}

TEST_F (MeterEditor, OpeningAndClosingLeavesNothingBehind)
{
    cmp::CorvaneMeterProcessor processor;
    scriptedhost::RealTimeAudio audio (processor);

    // The first editor starts what the framework keeps for the process (its timer thread).
    {
        OpenEditor editor (processor);
        ASSERT_TRUE (editor.waitForPage());
    }
    pumpFor (200ms);
    const Leftovers before;

    for (int cycle = 0; cycle < 20; ++cycle)
    {
        OpenEditor editor (processor);
        // Every other editor closes while its web view is still starting.
        if (cycle % 2 == 0)
            ASSERT_TRUE (editor.waitForPage()) << "cycle " << cycle;
        else
            pumpFor (50ms);
    }

    pumpUntil ([&] { return Leftovers().within (before); }, 5s);
    const Leftovers after;
    EXPECT_EQ (after.children, before.children);
    EXPECT_LE (after.threads, before.threads);
    EXPECT_EQ (after.sockets, before.sockets);
    EXPECT_TRUE (after.sockets.empty()) << "no page server listens without an editor";
}

TEST_F (MeterEditor, TheProcessorCanGoRightAfterItsEditor)
{
    const auto before = testsystem::childProcesses();
    auto processor = std::make_unique<cmp::CorvaneMeterProcessor>();
    {
        scriptedhost::RealTimeAudio audio (*processor);
        OpenEditor editor (*processor);
        ASSERT_TRUE (editor.waitForPage());
        pumpFor (200ms); // frames and calls in flight
    }
    processor.reset();

    pumpFor (1s); // anything still queued for the editor or the processor runs now
    EXPECT_EQ (testsystem::childProcesses(), before);
}
