// Corvane Inspect: the single-instance application and its main window.

#include "InspectComponent.h"
#include "LaunchArguments.h"
#include "SingleInstance.h"
#include "WindowSizeHints.h"
#include "common/Version.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace insapp
{
class MainWindow : public juce::DocumentWindow
{
public:
    MainWindow()
        : juce::DocumentWindow ("Corvane Inspect", InspectComponent::backgroundColour, juce::DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (new InspectComponent(), true);
        setResizable (true, false);
        setResizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
        getConstrainer()->setFixedAspectRatio ((double) kDesignWidth / kDesignHeight);

        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        const auto size = startWindowSize (display != nullptr ? std::optional (display->userArea) : std::nullopt);
        centreWithSize (size.getWidth(), size.getHeight());
        keepHints();
        setVisible (true);
    }

    InspectComponent& getInspectComponent() { return *static_cast<InspectComponent*> (getContentComponent()); }

    void closeButtonPressed() override
    {
        juce::JUCEApplication::getInstance()->systemRequestedQuit();
    }

    // A new peer (the window is made again when its title bar or look changes) needs its
    // size hints kept afresh.
    void parentHierarchyChanged() override
    {
        juce::DocumentWindow::parentHierarchyChanged();
        keepHints();
    }

private:
    void keepHints()
    {
        if (auto* peer = getPeer())
            keepSizeHints (*peer, { { kMinWidth, kMinHeight }, { kMaxWidth, kMaxHeight }, { kDesignWidth, kDesignHeight } });
    }
};

class InspectApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Corvane Inspect"; }
    const juce::String getApplicationVersion() override { return corvane::version; }
    bool moreThanOneInstanceAllowed() override { return false; }

    void initialise (const juce::String& commandLine) override
    {
        mainWindow = std::make_unique<MainWindow>();
        instance = std::make_unique<SingleInstance> ([this] (const juce::Array<juce::File>& files) { openFiles (files, true); });

        juce::Component::SafePointer<InspectComponent> content (&mainWindow->getInspectComponent());
        for (int delayMs : { 300, 1200, 3000 })
            juce::Timer::callAfterDelay (delayMs, [content]
            {
                if (content != nullptr)
                    content->repairDropTarget();
            });

        openFiles (filesFromCommandLine (commandLine), false);
    }

    void anotherInstanceStarted (const juce::String& commandLine) override
    {
        openFiles (filesFromCommandLine (commandLine), true);
    }

    void systemRequestedQuit() override { quit(); }

    void shutdown() override
    {
        instance.reset();
        mainWindow.reset();
    }

private:
    void openFiles (const juce::Array<juce::File>& files, bool bringToFront)
    {
        if (mainWindow == nullptr || files.isEmpty())
            return;

        mainWindow->getInspectComponent().addFiles (files);
        if (bringToFront)
            mainWindow->toFront (true);
    }

    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<SingleInstance> instance;
};
} // namespace insapp

JUCE_CREATE_APPLICATION_DEFINE (insapp::InspectApplication)

namespace
{
// The command line as the framework builds it: arguments with spaces are quoted.
juce::String joinArguments (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument { juce::CharPointer_UTF8 (argv[i]) };
        arguments.add (argument.containsChar (' ') && ! argument.isQuotedString() ? argument.quoted() : argument);
    }
    return arguments.joinIntoString (" ");
}
} // namespace

int main (int argc, char* argv[])
{
    // A second launch hands its files to the running instance and ends. The framework's
    // own forwarding does nothing on Linux; its instance lock stays as a second guard.
    // The web view's helper process (the same binary) goes straight to the framework.
    const bool webViewHelper = argc > 1 && juce::String (argv[1]) == "--juce-gtkwebkitfork-child";

    // The helper would outlive an application that was killed, spinning on its closed
    // pipe: have the kernel end it with its parent.
    if (webViewHelper && (::prctl (PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() == 1))
        return 0;

    if (! webViewHelper
        && insapp::SingleInstance::forwardToRunningInstance (insapp::filesFromCommandLine (joinArguments (argc, argv))))
        return 0;

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
