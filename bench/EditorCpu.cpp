// A plug-in's editor while it works, as a user leaves it open beside a mix: a host built
// with the framework loads the built bundle, plays swelling noise through it in real time
// with its transport running, opens the editor in its own window under a private X server
// and, once the page runs, measures over a window of seconds the CPU time and memory of
// every process involved: this host (audio thread, message thread, editor), the web view
// helper and the web engine's processes below it. With --idle no audio is played (the
// host is stopped and silent, as when the window is left open). Corvane Reference gets a
// reference of the same kind of noise from its saved state; --heard B plays it.
//
//   editor_cpu [--plugin meter|reference] [--heard A|B] [--seconds N] [--format vst3|lv2] [--idle]
//
// Timing here is reported, never judged: this is not a test.
#include "EditorWindow.h"
#include "PluginBundle.h"
#include "ReferenceState.h"
#include "RealTimeAudio.h"
#include "TestSystem.h"
#include "common/AudioFixtures.h"
#include "common/MessageLoop.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace
{
// Something like a master: noise in both channels, partly shared, swelling over four
// seconds, so every display keeps moving.
float music (int channel, double t)
{
    static thread_local uint32_t state[2] = { 0x2545f491u, 0x9e3779b9u };
    auto white = [] (uint32_t& x)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return static_cast<float> (x) / 4294967296.0f * 2.0f - 1.0f;
    };
    const float shared = white (state[0]);
    const float own = white (state[1]);
    const float swell = static_cast<float> (0.35 + 0.25 * std::sin (2.0 * std::numbers::pi * t / 4.0));
    return swell * (0.7f * shared + (channel == 0 ? 0.3f : -0.3f) * own);
}

struct ProcessTimes
{
    std::string name;
    double cpuSeconds = 0.0;
    double rssMiB = 0.0;
};

// /proc/<pid>/stat: the command name in parentheses, then fields from the state on.
std::optional<std::pair<pid_t, ProcessTimes>> readStat (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string text;
    if (! std::getline (stat, text))
        return std::nullopt;

    const auto open = text.find ('('), close = text.rfind (')');
    if (open == std::string::npos || close == std::string::npos)
        return std::nullopt;

    ProcessTimes times;
    times.name = text.substr (open + 1, close - open - 1);
    std::istringstream fields (text.substr (close + 2));
    std::string field;
    pid_t parent = 0;
    double user = 0, system = 0, rssPages = 0;
    for (int index = 3; fields >> field; ++index)
    {
        if (index == 4)
            parent = std::stoi (field);
        else if (index == 14)
            user = std::stod (field);
        else if (index == 15)
            system = std::stod (field);
        else if (index == 24)
            rssPages = std::stod (field);
    }

    const double ticks = static_cast<double> (sysconf (_SC_CLK_TCK));
    times.cpuSeconds = (user + system) / ticks;
    times.rssMiB = rssPages * static_cast<double> (sysconf (_SC_PAGESIZE)) / (1024.0 * 1024.0);
    return std::make_pair (parent, times);
}

// This process and everything below it, by pid.
std::map<pid_t, ProcessTimes> processTree()
{
    std::map<pid_t, std::pair<pid_t, ProcessTimes>> all;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc"))
    {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of ("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::stoi (name);
        if (auto stat = readStat (pid))
            all[pid] = *stat;
    }

    std::map<pid_t, ProcessTimes> tree;
    for (const auto& [pid, entry] : all)
    {
        for (pid_t up = pid; up > 1 && all.count (up) != 0; up = all[up].first)
        {
            if (up == getpid())
            {
                tree[pid] = entry.second;
                break;
            }
        }
    }
    return tree;
}

// Gives Corvane Reference a minute of the same noise as its reference, through its saved
// state as a reopened project does, and gives the decode (a fraction of a second) time.
bool loadReference (juce::AudioPluginInstance& instance, pluginbundle::Format format, const juce::File& file, bool hearB)
{
    const int length = static_cast<int> (60 * scriptedhost::RealTimeAudio::rate);
    juce::AudioBuffer<float> audio (2, length);
    for (int i = 0; i < length; ++i)
        for (int channel = 0; channel < 2; ++channel)
            audio.setSample (channel, i, 0.8f * music (channel, i / scriptedhost::RealTimeAudio::rate));
    if (! fixtures::writeWav (file, audio, scriptedhost::RealTimeAudio::rate, 24))
        return false;

    auto tree = referencestate::pluginTreeOf (format, instance);
    auto entry = tree.getOrCreateChildWithName ("REFERENCE", nullptr);
    entry.setProperty ("path", file.getFullPathName(), nullptr);
    for (auto parameter : tree.getChildWithName ("PARAMS"))
        if (parameter.getProperty ("id") == juce::var ("source"))
            parameter.setProperty ("value", hearB ? 1.0 : 0.0, nullptr);
    hostedinstance::restore (instance, referencestate::hostStateWith (format, instance, tree));

    messageloop::pumpFor (std::chrono::seconds (3));
    return referencestate::referencePathOf (format, instance) == file.getFullPathName();
}
} // namespace

int main (int argc, char** argv)
{
    int seconds = 20;
    auto format = pluginbundle::Format::vst3;
    bool idle = false;
    bool isReference = false, hearB = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--plugin" && i + 1 < argc)
            isReference = std::string (argv[++i]) == "reference";
        else if (argument == "--heard" && i + 1 < argc)
            hearB = std::string (argv[++i]) == "B";
        else if (argument == "--seconds" && i + 1 < argc)
            seconds = std::max (1, std::atoi (argv[++i]));
        else if (argument == "--format" && i + 1 < argc)
            format = std::string (argv[++i]) == "lv2" ? pluginbundle::Format::lv2 : pluginbundle::Format::vst3;
        else if (argument == "--idle")
            idle = true;
        else
        {
            std::fprintf (stderr, "usage: editor_cpu [--plugin meter|reference] [--heard A|B] [--seconds N] [--format vst3|lv2] [--idle]\n");
            return 2;
        }
    }

    testsystem::prepareXlib();
    const testsystem::PrivateHome home;
    const juce::ScopedJuceInitialiser_GUI framework;
    if (! testsystem::privateDisplay().isRunning())
    {
        std::fprintf (stderr, "no private X server\n");
        return 1;
    }

    const auto& plugin = isReference ? pluginbundle::reference() : pluginbundle::meter();
    pluginbundle::Host host;
    auto instance = host.load (plugin, format, scriptedhost::RealTimeAudio::rate, scriptedhost::RealTimeAudio::blockSize);
    if (instance == nullptr)
        return 1;

    const fixtures::TempDir folder;
    if (isReference && ! loadReference (*instance, format, folder.file ("reference.wav"), hearB))
    {
        std::fprintf (stderr, "the reference did not load\n");
        return 1;
    }

    std::optional<scriptedhost::RealTimeAudio> audio;
    if (! idle)
        audio.emplace (*instance, music);
    else
        instance->prepareToPlay (scriptedhost::RealTimeAudio::rate, scriptedhost::RealTimeAudio::blockSize);
    {
        editorwindow::EditorWindow window (*instance);
        if (! window.waitForPage())
        {
            std::fprintf (stderr, "the page did not render\n");
            return 1;
        }
        messageloop::pumpFor (std::chrono::seconds (5)); // the page settles, the history fills

        const auto before = processTree();
        const auto start = std::chrono::steady_clock::now();
        messageloop::pumpFor (std::chrono::seconds (seconds));
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        const auto after = processTree();

        std::printf ("%s editor (%s) %s, %d s, %% of one core:\n", isReference ? "Corvane Reference" : "Corvane Meter",
                     pluginbundle::nameOf (format).c_str(),
                     idle ? "idle, no audio" : (isReference ? (hearB ? "B heard" : "A heard, B loaded") : "metering music-like noise"), seconds);
        double total = 0.0, totalRss = 0.0;
        for (const auto& [pid, times] : after)
        {
            const auto earlier = before.find (pid);
            const double used = times.cpuSeconds - (earlier != before.end() ? earlier->second.cpuSeconds : 0.0);
            const char* role = pid == getpid() ? " (host: audio, editor)" : "";
            if (pid == testsystem::privateDisplay().serverProcess())
                continue; // the X server draws for any client alike
            std::printf ("  %-20s %7d %6.1f %%  %7.1f MiB%s\n", times.name.c_str(), pid, 100.0 * used / wall, times.rssMiB, role);
            total += used;
            totalRss += times.rssMiB;
        }
        std::printf ("  %-28s %6.1f %%  %7.1f MiB\n", "all", 100.0 * total / wall, totalRss);
        const auto xServer = after.find (testsystem::privateDisplay().serverProcess());
        if (xServer != after.end())
        {
            const auto earlier = before.find (xServer->first);
            const double used = xServer->second.cpuSeconds - (earlier != before.end() ? earlier->second.cpuSeconds : 0.0);
            std::printf ("  (Xvfb, not counted: %.1f %%)\n", 100.0 * used / wall);
        }
    }
    return 0;
}
