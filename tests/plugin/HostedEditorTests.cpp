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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

// A host that tells the transport only when it changes, as Ardour does in LV2: one
// position when play starts or stops, none in the blocks between.
class TransportOnChange
{
public:
    void play (int64_t from)
    {
        start.store (from);
        playing.store (true);
        changes.fetch_add (1);
    }

    void stop()
    {
        playing.store (false);
        changes.fetch_add (1);
    }

    // The audio thread's next block.
    scriptedhost::Transport next (int64_t)
    {
        const auto change = changes.load();
        const bool changed = change != seen;
        seen = change;
        const bool rolling = playing.load();
        if (changed && rolling)
            position = start.load();
        const auto now = position;
        if (rolling)
            position += scriptedhost::RealTimeAudio::blockSize;
        if (! changed)
            return scriptedhost::noPosition();
        return { true, rolling, {}, now };
    }

private:
    std::atomic<int> changes { 0 };
    std::atomic<bool> playing { false };
    std::atomic<int64_t> start { 0 };
    int seen = 0;         // the audio thread's own
    int64_t position = 0; // the audio thread's own, in samples as LV2 counts them
};

// In an LV2 host that sends positions only on change, the meter measures while the host
// rolls, stops measuring when it stops (its integrated loudness, history and loudness
// range hold still while audio still comes in) and starts again from nothing when play
// restarts before the stop ("reset on replay", on by default). The page shows it: what
// it draws of the measurement is compared in the editor's pictures.
TEST (MeterHostedEditorInAnLv2Host, WithPositionsOnlyOnChangeItStopsOnStopAndResetsOnReplay)
{
    ASSERT_TRUE (testsystem::privateDisplay().isRunning()) << "Xvfb did not start";
    pluginbundle::Host host;
    auto instance = host.load (pluginbundle::meter(), Format::lv2, scriptedhost::RealTimeAudio::rate,
                               scriptedhost::RealTimeAudio::blockSize);
    ASSERT_NE (instance, nullptr);
    TransportOnChange transport;
    transport.play (0);
    // A tone swelling by 12 dB every two seconds: a loudness range the page judges.
    const scriptedhost::RealTimeAudio audio (*instance, [] (int, double t)
    {
        const double level = std::pow (10.0, (-12.0 + 6.0 * std::sin (std::numbers::pi * t)) / 20.0);
        return static_cast<float> (level * std::sin (2.0 * std::numbers::pi * 1000.0 * t));
    }, [&transport] (int64_t sample) { return transport.next (sample); });
    EditorWindow window (*instance);
    ASSERT_TRUE (window.waitForPage());

    // The parts of the page that show the measurement, in 1448 × 968 coordinates.
    const juce::Rectangle<int> integrated (1080, 170, 45, 25), history (935, 600, 455, 218), dynamics (652, 600, 250, 218);
    const juce::Rectangle<int> dynamicsVerdict (655, 790, 245, 22);
    const auto measurementChanged = [&] (const Picture& first, const Picture& second)
    { return changedIn (first, second, integrated) + changedIn (first, second, history) + changedIn (first, second, dynamics); };

    pumpFor (10s); // long enough for a loudness range and its verdict
    const auto rolling = window.picture();
    pumpFor (1s);
    EXPECT_GT (measurementChanged (rolling, window.picture()), 50u) << "the measurement does not move while rolling";

    // Measuring on after the stop changes thousands of pixels a second; what is left may
    // be a late frame on a busy machine.
    transport.stop();
    pumpFor (2s);
    const auto stopped = window.picture();
    pumpFor (1500ms);
    const auto stillStopped = window.picture();
    EXPECT_LE (measurementChanged (stopped, stillStopped), 400u) << "the meter measured on after the stop";

    transport.play (0);
    pumpFor (1500ms);
    EXPECT_GT (changedIn (stillStopped, window.picture(), dynamicsVerdict), 100u)
        << "the loudness range's verdict outlived a replay from the start";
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

// A host killed with editors open, as a crashing DAW is: a copy of this program hosts both
// plug-ins with their editors open and audio running, tells which helpers it started and
// waits to be killed. Run only by HostedEditorsOfAKilledHost.NoHelperOutlivesIt, which names the format in
// the environment.
namespace
{
constexpr auto killedHostFormat = "CORVANE_TEST_KILLED_HOST_FORMAT";

// A process's parent, or 0 when it is gone.
pid_t parentOf (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    if (! std::getline (stat, line) || line.rfind (')') == std::string::npos)
        return 0;
    std::istringstream rest (line.substr (line.rfind (')') + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// Every process below the given one: its children, theirs (the web engine's own
// processes) and so on.
std::set<pid_t> descendantsOf (pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc"))
    {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of ("0123456789") == std::string::npos)
            children.emplace (parentOf (std::stoi (name)), std::stoi (name));
    }
    std::set<pid_t> found;
    std::vector<pid_t> pending { root };
    while (! pending.empty())
    {
        const auto parent = pending.back();
        pending.pop_back();
        for (auto [first, last] = children.equal_range (parent); first != last; ++first)
            if (found.insert (first->second).second)
                pending.push_back (first->second);
    }
    return found;
}

// The processes the given one started itself.
std::set<pid_t> childrenOf (pid_t parent)
{
    std::set<pid_t> children;
    for (const auto pid : descendantsOf (parent))
        if (parentOf (pid) == parent)
            children.insert (pid);
    return children;
}

// A process that has ended, whether or not its new parent has reaped it yet.
bool hasEnded (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    if (! std::getline (stat, line) || line.rfind (')') == std::string::npos)
        return true;
    return line.substr (line.rfind (')') + 2, 1) == "Z";
}
} // namespace

TEST (HostedEditorsOfAKilledHost, DISABLED_OpensBothEditorsAndWaitsToBeKilled)
{
    const char* formatName = std::getenv (killedHostFormat);
    ASSERT_NE (formatName, nullptr) << "run by HostedEditorsOfAKilledHost.NoHelperOutlivesIt only";
    const auto format = std::string (formatName) == "lv2" ? Format::lv2 : Format::vst3;

    pluginbundle::Host host;
    auto meter = host.load (pluginbundle::meter(), format, scriptedhost::RealTimeAudio::rate, scriptedhost::RealTimeAudio::blockSize);
    auto reference = host.load (pluginbundle::reference(), format, scriptedhost::RealTimeAudio::rate,
                                scriptedhost::RealTimeAudio::blockSize);
    ASSERT_TRUE (meter != nullptr && reference != nullptr);
    const scriptedhost::RealTimeAudio meterAudio (*meter);
    const scriptedhost::RealTimeAudio referenceAudio (*reference);
    EditorWindow meterWindow (*meter);
    EditorWindow referenceWindow (*reference);
    ASSERT_TRUE (meterWindow.waitForPage() && referenceWindow.waitForPage());

    std::cout << "ready" << std::endl;
    pumpFor (60s);
    FAIL() << "was not killed";
}

// Starts a program with the given arguments and extra environment, waits until it is
// ready (it prints "ready", or, printing nothing, has started a web view's processes),
// kills it and expects every process it had started to end within a second.
void expectNothingOutlivesAKill (std::string program, std::vector<std::string> arguments,
                                 const std::vector<std::pair<std::string, std::string>>& environment, bool saysReady)
{
    // The program's private home, if it makes one, goes in a folder removed below.
    const auto temporary = std::filesystem::temp_directory_path() / ("corvane-killed-host-" + std::to_string (::getpid()));
    std::filesystem::create_directories (temporary);
    std::vector<std::string> variables { "TMPDIR=" + temporary.string() };
    for (const auto& [name, value] : environment)
        variables.push_back (name + "=" + value);
    std::vector<char*> environmentPointers;
    for (auto& variable : variables)
        environmentPointers.push_back (variable.data());
    for (char** inherited = environ; *inherited != nullptr; ++inherited)
        environmentPointers.push_back (*inherited);
    environmentPointers.push_back (nullptr);
    std::vector<char*> argumentPointers { program.data() };
    for (auto& argument : arguments)
        argumentPointers.push_back (argument.data());
    argumentPointers.push_back (nullptr);

    int output[2];
    ASSERT_EQ (::pipe (output), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose (&actions, output[0]);
    pid_t host = 0;
    const auto spawned = posix_spawn (&host, program.c_str(), &actions, nullptr, argumentPointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy (&actions);
    ::close (output[1]);
    ASSERT_EQ (spawned, 0) << program;

    std::string said;
    if (saysReady)
    {
        char buffer[512];
        for (ssize_t got; said.find ("ready\n") == std::string::npos && (got = ::read (output[0], buffer, sizeof buffer)) > 0;)
            said.append (buffer, static_cast<std::size_t> (got));
    }
    else
    {
        // A web view is a helper with the web engine's own processes below it.
        for (int waited = 0; waited < 300 && descendantsOf (host).size() < 3; ++waited)
            std::this_thread::sleep_for (100ms);
        std::this_thread::sleep_for (2s); // its page is loading and drawing
    }
    ::close (output[0]);

    const auto started = descendantsOf (host);
    const auto helpers = childrenOf (host);
    ::kill (host, SIGKILL);
    ::waitpid (host, nullptr, 0);
    if (saysReady)
    {
        EXPECT_NE (said.find ("ready\n"), std::string::npos) << said;
    }
    EXPECT_GE (started.size(), 3u) << "no web view started";

    // The helpers end within a second; the web engine's own processes follow once they see
    // their helper gone, which on a busy machine may take a few seconds more.
    const auto ended = [] (const std::set<pid_t>& pids) { return std::all_of (pids.begin(), pids.end(), hasEnded); };
    for (int waited = 0; waited < 10 && ! ended (helpers); ++waited)
        std::this_thread::sleep_for (100ms);
    for (const auto pid : helpers)
        EXPECT_TRUE (hasEnded (pid)) << testsystem::executableOf (pid) << " (" << pid << ") outlived its killed host by 1 s";
    for (int waited = 0; waited < 100 && ! ended (started); ++waited)
        std::this_thread::sleep_for (100ms);
    for (const auto pid : started)
    {
        EXPECT_TRUE (hasEnded (pid)) << testsystem::executableOf (pid) << " (" << pid << ") outlived its killed host by 10 s";
        ::kill (pid, SIGKILL);
    }
    std::filesystem::remove_all (temporary);
}

TEST (HostedEditorsOfAKilledHost, NoHelperOutlivesIt)
{
    ASSERT_TRUE (testsystem::privateDisplay().isRunning()) << "Xvfb did not start";
    for (const auto* format : { "vst3", "lv2" })
    {
        SCOPED_TRACE (format);
        expectNothingOutlivesAKill (testsystem::executableOf (::getpid()),
                                    { "--gtest_filter=HostedEditorsOfAKilledHost.DISABLED_OpensBothEditorsAndWaitsToBeKilled",
                                      "--gtest_also_run_disabled_tests" },
                                    { { killedHostFormat, format } }, true);
    }
    SCOPED_TRACE ("standalone");
    expectNothingOutlivesAKill (CORVANE_METER_STANDALONE, {}, {}, false);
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
