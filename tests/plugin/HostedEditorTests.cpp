// The editor of a loaded bundle (either plug-in) in this host's own window, under a private
// X server: the page renders, it runs in the helper shipped inside the bundle, and editors
// and instances come and go without leaving processes or threads behind.
#include "EditorWindow.h"
#include "PluginBundle.h"
#include "RealTimeAudio.h"
#include "ReferenceState.h"
#include "TestSystem.h"
#include "common/AudioFixtures.h"
#include "common/MessageLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <memory>
#include <set>
#include <tuple>

namespace
{
using editorwindow::EditorWindow;
using pluginbundle::Format;
using pluginbundle::Plugin;
using namespace std::chrono_literals;
using messageloop::pumpFor;
using messageloop::pumpUntil;

// Tests that hold for the editor of either plug-in.
class HostedEditor : public ::testing::TestWithParam<std::tuple<const Plugin*, Format>>
{
protected:
    void SetUp() override { ASSERT_TRUE (testsystem::privateDisplay().isRunning()) << "Xvfb did not start"; }

    const Plugin& plugin() const { return *std::get<0> (GetParam()); }
    Format format() const { return std::get<1> (GetParam()); }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        return host.load (plugin(), format(), scriptedhost::RealTimeAudio::rate, scriptedhost::RealTimeAudio::blockSize);
    }

    pluginbundle::Host host;
};

// Tests of the meter's own page.
class MeterHostedEditor : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override { ASSERT_TRUE (testsystem::privateDisplay().isRunning()) << "Xvfb did not start"; }

    pluginbundle::Host host;
};

// Tests of the reference's own page.
class ReferenceHostedEditor : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override { ASSERT_TRUE (testsystem::privateDisplay().isRunning()) << "Xvfb did not start"; }

    pluginbundle::Host host;
};

using testsystem::Picture;

// The mean colour of a square of the editor's picture, given in 1448 × 968 coordinates.
struct Colour
{
    double red = 0, green = 0, blue = 0;
};

Colour meanColour (const Picture& picture, int centreX, int centreY, int half)
{
    const double scale = picture.width / 1448.0;
    Colour sum;
    int count = 0;
    for (int y = static_cast<int> ((centreY - half) * scale); y < static_cast<int> ((centreY + half) * scale); ++y)
        for (int x = static_cast<int> ((centreX - half) * scale); x < static_cast<int> ((centreX + half) * scale); ++x, ++count)
        {
            const auto pixel = picture.pixels[static_cast<std::size_t> (y * picture.width + x)];
            sum.red += (pixel >> 16) & 0xff;
            sum.green += (pixel >> 8) & 0xff;
            sum.blue += pixel & 0xff;
        }
    return { sum.red / count, sum.green / count, sum.blue / count };
}

// Pixels that differ inside a rectangle given in 1448 × 968 coordinates.
std::size_t changedIn (const Picture& first, const Picture& second, juce::Rectangle<int> area)
{
    const double scale = first.width / 1448.0;
    std::size_t changed = 0;
    for (int y = static_cast<int> (area.getY() * scale); y < static_cast<int> (area.getBottom() * scale); ++y)
        for (int x = static_cast<int> (area.getX() * scale); x < static_cast<int> (area.getRight() * scale); ++x)
        {
            const auto index = static_cast<std::size_t> (y * first.width + x);
            changed += first.pixels[index] != second.pixels[index] ? 1 : 0;
        }
    return changed;
}
} // namespace

TEST_P (HostedEditor, ThePageRendersInTheHelperFromTheBundle)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());
    const scriptedhost::RealTimeAudio audio (*instance);
    const auto before = testsystem::childProcesses();

    EditorWindow window (*instance);
    ASSERT_TRUE (window.isOpen());
    const auto blank = window.spread();
    EXPECT_FALSE (editorwindow::looksRendered (blank)) << "before the page: " << blank.distinctColours << " colours";

    ASSERT_TRUE (window.waitForPage()) << window.spread().distinctColours << " colours, the commonest covering "
                                       << window.spread().dominantShare;

    const auto children = testsystem::childProcessesSince (before);
    ASSERT_EQ (children.size(), 1u);
    EXPECT_EQ (testsystem::executableOf (*children.begin()),
               testsystem::canonicalPath (pluginbundle::webViewHelper (plugin(), format()).getFullPathName().toStdString()));
}

// The meter's page, not a placeholder: its dark analyser panel fills the middle band of
// the window (stage rows of 126 and 448 pixels from the top, 46 pixels of side padding),
// and what it draws changes while audio plays.
TEST_P (MeterHostedEditor, ThePageIsTheMeterAndMovesWithTheAudio)
{
    auto instance = host.load (pluginbundle::meter(), GetParam(), scriptedhost::RealTimeAudio::rate, scriptedhost::RealTimeAudio::blockSize);
    ASSERT_NE (instance, nullptr);
    // A tone swelling by 12 dB every two seconds: the meters, read-outs and spectrum move.
    const scriptedhost::RealTimeAudio audio (*instance, [] (int, double t)
    {
        const double level = std::pow (10.0, (-12.0 + 6.0 * std::sin (std::numbers::pi * t)) / 20.0);
        return static_cast<float> (level * std::sin (2.0 * std::numbers::pi * 1000.0 * t));
    });
    EditorWindow window (*instance);
    ASSERT_TRUE (window.waitForPage());
    pumpFor (2s);

    const auto first = window.picture();
    pumpFor (1s);
    const auto second = window.picture();
    ASSERT_EQ (first.width, second.width);
    ASSERT_EQ (first.height, second.height);

    const double scale = first.width / 1448.0;
    int dark = 0, total = 0;
    for (int y = static_cast<int> (170 * scale); y < static_cast<int> (570 * scale); ++y)
    {
        for (int x = static_cast<int> (80 * scale); x < static_cast<int> (900 * scale); ++x)
        {
            const auto pixel = first.pixels[static_cast<std::size_t> (y * first.width + x)];
            const int luminance = (((pixel >> 16) & 0xff) * 3 + ((pixel >> 8) & 0xff) * 6 + (pixel & 0xff)) / 10;
            dark += luminance < 80 ? 1 : 0;
            ++total;
        }
    }
    EXPECT_GT (dark, total * 8 / 10) << "the analyser panel is not where the meter page draws it";

    std::size_t changed = 0;
    for (std::size_t i = 0; i < first.pixels.size(); ++i)
        changed += first.pixels[i] != second.pixels[i] ? 1 : 0;
    EXPECT_GT (changed, 500u) << "nothing on the page moved in a second of audio";
}

// The reference's page, not a placeholder: a globe whose left half is forest green and
// right half terracotta sits in the middle of the window; references restored while the
// editor is open reach the page through its state events (the picker at the top changes
// from "Load a reference" to the first file's title and then to the second's).
TEST_P (ReferenceHostedEditor, ThePageIsTheReferenceAndFollowsItsReferencesWhileOpen)
{
    fixtures::TempDir folder;
    const auto first = folder.file ("First Light.wav");
    const auto second = folder.file ("Zero Hour Remaster.wav");
    ASSERT_TRUE (fixtures::writeWav (first, fixtures::sweep (2, 96000, 48000.0), 48000.0, 16));
    ASSERT_TRUE (fixtures::writeWav (second, fixtures::sweep (2, 192000, 48000.0), 48000.0, 16));

    auto instance = host.load (pluginbundle::reference(), GetParam(), scriptedhost::RealTimeAudio::rate, scriptedhost::RealTimeAudio::blockSize);
    ASSERT_NE (instance, nullptr);
    const scriptedhost::RealTimeAudio audio (*instance);
    EditorWindow window (*instance);
    ASSERT_TRUE (window.waitForPage());
    pumpFor (2s);
    const auto empty = window.picture();

    const auto left = meanColour (empty, 640, 330, 40), right = meanColour (empty, 870, 330, 40);
    EXPECT_GT (left.green, left.red) << "the globe's left half is not green";
    EXPECT_GT (right.red, right.green + 10) << "the globe's right half is not terracotta";

    const juce::Rectangle<int> picker { 520, 50, 420, 80 };
    std::vector<Picture> pictures { empty };
    for (const auto* file : { &first, &second })
    {
        hostedinstance::restore (*instance, referencestate::stateNaming (GetParam(), *instance, file->getFullPathName()));
        pumpFor (2s);
        pictures.push_back (window.picture());
        EXPECT_GT (changedIn (pictures[pictures.size() - 2], pictures.back(), picker), 2000u)
            << file->getFileName() << " did not reach the page's picker";
    }
}

TEST_P (HostedEditor, OpeningAndClosingLeavesNothingBehind)
{
    auto instance = load();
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
    auto instance = load();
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

INSTANTIATE_TEST_SUITE_P (Plugins,
                          HostedEditor,
                          ::testing::Combine (::testing::Values (&pluginbundle::meter(), &pluginbundle::reference()),
                                              ::testing::Values (Format::vst3, Format::lv2)),
                          [] (const auto& info)
                          {
                              return std::get<0> (info.param)->name + "_" + pluginbundle::nameOf (std::get<1> (info.param));
                          });

INSTANTIATE_TEST_SUITE_P (Formats,
                          ReferenceHostedEditor,
                          ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return pluginbundle::nameOf (info.param); });

INSTANTIATE_TEST_SUITE_P (Formats,
                          MeterHostedEditor,
                          ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return pluginbundle::nameOf (info.param); });
