// corvane-webview-helper: the process that runs a plug-in's web page. The plug-in's web
// view execs it from beside the plug-in binary, instead of starting GTK in a fork of the
// host, and talks to it over the two pipes named on the command line.
#include <juce_gui_extra/juce_gui_extra.h>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace juce
{
int juce_gtkWebkitMain (int argc, const char* argv[]);
}

int main (int argc, char* argv[])
{
    // Only the web view starts this program; it ends with the host rather than spin on a
    // closed pipe if the host is killed.
    if (argc < 4 || juce::String (argv[1]) != "--juce-gtkwebkitfork-child")
        return 2;

    if (::prctl (PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() == 1)
        return 0;

    return juce::juce_gtkWebkitMain (argc, const_cast<const char**> (argv));
}
