#include "app/LaunchArguments.h"
#include "app/SingleInstance.h"
#include "common/AudioFixtures.h"
#include "common/MessageLoop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace insapp;

TEST (FilesFromCommandLine, KeepsExistingFilesInOrderAndSkipsOptions)
{
    fixtures::TempDir dir;
    const auto spaced = dir.file ("my song.wav");
    const auto bare = dir.file ("bare.flac");
    spaced.replaceWithText ("x");
    bare.replaceWithText ("x");
    dir.file ("folder.wav").createDirectory();

    const auto previous = juce::File::getCurrentWorkingDirectory();
    dir.file ({}).setAsCurrentWorkingDirectory();

    const auto files = filesFromCommandLine ("-psn_0_12345 \"" + spaced.getFullPathName() + "\"\tbare.flac missing.wav"
                                             " folder.wav --flag bare.flac");
    previous.setAsCurrentWorkingDirectory();

    ASSERT_EQ (files.size(), 4);
    EXPECT_EQ (files[0], spaced);
    EXPECT_EQ (files[1], bare);
    EXPECT_EQ (files[2], dir.file ("folder.wav")); // a folder, whatever its name
    EXPECT_EQ (files[3], bare); // named twice, listed twice
}

// Opening a named pipe or a device waits for a writer that may never come: only regular
// files are taken, links followed.
TEST (FilesFromCommandLine, KeepsOnlyRegularFilesAndFoldersAfterFollowingLinks)
{
    fixtures::TempDir dir;
    const auto song = dir.file ("song.wav");
    ASSERT_TRUE (song.replaceWithText ("x"));
    const fixtures::Fifo pipe (dir.file ("pipe.wav"));
    ASSERT_TRUE (pipe.exists());
    ASSERT_TRUE (song.createSymbolicLink (dir.file ("link.wav"), false));
    ASSERT_TRUE (dir.file ("pipe.wav").createSymbolicLink (dir.file ("pipe-link.wav"), false));
    ASSERT_TRUE (dir.file ("gone.wav").createSymbolicLink (dir.file ("dangling.wav"), false));

    ASSERT_TRUE (dir.file ("album").createDirectory());

    const auto files = filesFromCommandLine (dir.file ("pipe.wav").getFullPathName() + " " + song.getFullPathName() + " "
                                             + dir.file ("pipe-link.wav").getFullPathName() + " "
                                             + dir.file ("dangling.wav").getFullPathName() + " /dev/null "
                                             + dir.file ("link.wav").getFullPathName() + " "
                                             + dir.file ("album").getFullPathName());

    // Folders stay: the library adds the audio files below them.
    ASSERT_EQ (files.size(), 3);
    EXPECT_EQ (files[0], song);
    EXPECT_EQ (files[1], dir.file ("link.wav"));
    EXPECT_EQ (files[2], dir.file ("album"));
}

TEST (FilesFromCommandLine, TildeMeansHome)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto file = home.getNonexistentChildFile ("corvane-launch-test", ".wav");
    ASSERT_TRUE (file.replaceWithText ("x"));
    const auto files = filesFromCommandLine ("~/" + file.getFileName());
    file.deleteFile();

    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (files[0], file);
}

TEST (StartWindowSize, ScalesTheDesignIntoTheDisplayWithinLimits)
{
    const struct
    {
        std::optional<juce::Rectangle<int>> userArea;
        int width, height;
    } cases[] = {
        { juce::Rectangle<int> (0, 0, 1920, 1080), 1448, 968 },  // room to spare: design size
        { std::nullopt, 1346, 900 },                              // no display: 1440 x 900, scale 900 / 968
        { juce::Rectangle<int> (0, 0, 1280, 800), 1160, 776 },   // below the minimum both ways
        { juce::Rectangle<int> (0, 25, 1600, 1000), 1346, 900 }, // height-limited: 900 / 968
    };

    for (const auto& c : cases)
    {
        const auto size = startWindowSize (c.userArea);
        EXPECT_EQ (size.getWidth(), c.width);
        EXPECT_EQ (size.getHeight(), c.height);
    }
}

namespace
{
juce::File privateSocketFile (const fixtures::TempDir& dir)
{
    const auto folder = dir.file ("run");
    folder.createDirectory();
    ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
    return folder.getChildFile ("inspect.sock");
}
} // namespace

TEST (SingleInstance, ForwardsFilesToTheListeningInstance)
{
    fixtures::TempDir dir;
    const auto socket = privateSocketFile (dir);
    const auto song = dir.file ("a \"quoted\" name\n.wav");
    song.replaceWithText ("x");

    EXPECT_FALSE (SingleInstance::forwardToRunningInstance ({ song }, socket)); // nobody listens yet

    std::vector<juce::Array<juce::File>> received;
    {
        SingleInstance running ([&] (const juce::Array<juce::File>& files) { received.push_back (files); }, socket);
        ASSERT_TRUE (running.isListening());

        const fixtures::Fifo pipe (dir.file ("pipe.wav"));
        EXPECT_TRUE (SingleInstance::forwardToRunningInstance ({ song, dir.file ("gone.wav"), dir.file ("pipe.wav") }, socket));
        EXPECT_TRUE (SingleInstance::forwardToRunningInstance ({}, socket));
        messageloop::pumpUntil ([&] { return received.size() == 2; });
    }

    ASSERT_EQ (received.size(), 2u);
    ASSERT_EQ (received[0].size(), 1); // the missing file and the pipe are dropped on arrival
    EXPECT_EQ (received[0][0], song);
    EXPECT_TRUE (received[1].isEmpty());
    EXPECT_FALSE (socket.exists()); // removed when the instance ends
}

TEST (SingleInstance, ReplacesASocketLeftByAnInstanceThatDied)
{
    fixtures::TempDir dir;
    const auto socket = privateSocketFile (dir);

    // A socket bound and closed without removal, as after a crash: connecting is refused.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy (address.sun_path, socket.getFullPathName().toRawUTF8());
    const int stale = ::socket (AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ (::bind (stale, (sockaddr*) &address, sizeof (address)), 0);
    ::close (stale);
    ASSERT_TRUE (socket.exists());

    std::vector<juce::Array<juce::File>> received;
    SingleInstance instance ([&] (const juce::Array<juce::File>& files) { received.push_back (files); }, socket);
    ASSERT_TRUE (instance.isListening());
    EXPECT_TRUE (SingleInstance::forwardToRunningInstance ({}, socket));
    messageloop::pumpUntil ([&] { return ! received.empty(); });
    EXPECT_EQ (received.size(), 1u);
}

TEST (SingleInstance, RefusesAFolderOthersCanReach)
{
    fixtures::TempDir dir;
    const auto folder = dir.file ("open");
    folder.createDirectory();
    ::chmod (folder.getFullPathName().toRawUTF8(), 0777);

    SingleInstance instance ([] (const juce::Array<juce::File>&) {}, folder.getChildFile ("inspect.sock"));
    EXPECT_FALSE (instance.isListening());
    EXPECT_FALSE (SingleInstance::forwardToRunningInstance ({}, folder.getChildFile ("inspect.sock")));
}
