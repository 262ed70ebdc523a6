/*
 * Tests the shortcut and detached-start helpers from the outside. ShortcutFile names the file,
 * CreateShortcut writes it, ReadShortcut parses it back, LaunchViaShortcut both writes a shortcut
 * and starts its target, and StartDetached runs a command line with an optional folder and
 * environment entries. A started program is no child these tests can wait on, so it leaves its
 * results as files in a temporary folder, which the tests poll for with WaitUntil.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/core/process.h"
#include "platform/shell/shell_launch.h"
#include "platform/shell/shell_shortcut.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

namespace vx::shell {
namespace {

using Strings = std::vector<std::string>;

// An existing extension is replaced, a dot in a folder name is not taken as one, and '.hidden'
// keeps its leading dot and gains '.desktop'.
TEST(Shortcut, FileNameTakesTheDesktopExtension) {
    EXPECT_EQ(ShortcutFile("/opt/x/temp.lnk"), "/opt/x/temp.desktop");
    EXPECT_EQ(ShortcutFile("/opt/x/temp"), "/opt/x/temp.desktop");
    EXPECT_EQ(ShortcutFile("/opt/x.y/temp"), "/opt/x.y/temp.desktop");
    EXPECT_EQ(ShortcutFile("/opt/x/.hidden"), "/opt/x/.hidden.desktop");
}

// Names and arguments with the characters desktop entries treat specially come back as
// they were written.
TEST(Shortcut, RoundTripsAwkwardTexts) {
    test::TempDir dir;
    struct Case {
        std::string target;
        std::string arguments;
        Strings expected;
        std::string description;
    } cases[] = {
        {"/opt/games/run", "", {"/opt/games/run"}, ""},
        {"/opt/my games/run game",
         "-a  \"two words\" -b",
         {"/opt/my games/run game", "-a", "two words", "-b"},
         "A game"},
        {"/opt/g/$HOME`x`\\bin",
         "100% \\n",
         {"/opt/g/$HOME`x`\\bin", "100%", "\\n"},
         "line\nbreak"},
    };
    for (const auto& c : cases) {
        // The shortcut is asked for as 's.lnk' but read back as 's.desktop', which relies on the
        // extension swap above; every case reuses the same file.
        ASSERT_TRUE(CreateShortcut(c.target, c.arguments, dir.File("s.lnk"), c.description));
        auto read = ReadShortcut(dir.File("s.desktop"));
        ASSERT_TRUE(read) << c.target;
        EXPECT_EQ(read->command, c.expected) << c.target;
        // The expected working folder is the target's folder, e.g. '/opt/my games' for '/opt/my
        // games/run game'.
        EXPECT_EQ(read->workDir, c.target.substr(0, c.target.rfind('/'))) << c.target;
        EXPECT_EQ(read->description, c.description) << c.target;
    }
    EXPECT_FALSE(ReadShortcut(dir.File("missing.desktop")));
    test::WriteTextFile(dir.File("bad.desktop"), "[Desktop Entry]\nName=x\n");
    // A file that parses but has no launch entry gives EINVAL, not the error of a missing file.
    EXPECT_EQ(ReadShortcut(dir.File("bad.desktop")).error(), static_cast<ErrorCode>(EINVAL));
}

// The started program runs in the target's folder, in a session of its own, and is no
// child of the caller.
TEST(Shortcut, LaunchViaShortcutStartsTheTargetDetached) {
    test::TempDir dir;
    // The relative paths put the result files in 'game dir' only if the launch ran the script in
    // that folder.
    test::WriteTextFile(dir.File("game dir/start game"),
                        "#!/bin/sh\npwd > where\necho $PPID > parent\nps -o sid= -p $$ > sid\n");
    ASSERT_EQ(chmod(dir.File("game dir/start game").c_str(), 0755), 0);
    // The last check reads this file back as a valid shortcut, so the launch must overwrite it.
    test::WriteTextFile(dir.File("temp.desktop"), "stale");
    auto started = LaunchViaShortcut(dir.File("game dir/start game"), dir.path());
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(
        test::WaitUntil([&] { return access(dir.File("game dir/sid").c_str(), F_OK) == 0; }));
    // The sid file can exist before ps has written to it, so this waits again for content.
    test::WaitUntil([&] { return !test::ReadTextFile(dir.File("game dir/sid")).empty(); });
    EXPECT_EQ(test::ReadTextFile(dir.File("game dir/where")), dir.File("game dir") + "\n");
    EXPECT_NE(std::stoul(test::ReadTextFile(dir.File("game dir/parent"))),
              process::CurrentProcessId());
    EXPECT_NE(std::stol(test::ReadTextFile(dir.File("game dir/sid"))),
              static_cast<long>(getsid(0)));
    EXPECT_GT(*started, 0u);
    EXPECT_TRUE(ReadShortcut(dir.File("temp.desktop")));
}

TEST(StartDetached, ReportsWhyAStartFailed) {
    auto missing = StartDetached({"/nonexistent/program"});
    EXPECT_EQ(missing.error(), static_cast<ErrorCode>(ENOENT));
    auto badFolder = StartDetached({"/bin/true"}, "/nonexistent/folder");
    EXPECT_EQ(badFolder.error(), static_cast<ErrorCode>(ENOENT));
    EXPECT_EQ(StartDetached({}).error(), static_cast<ErrorCode>(EINVAL));
}

TEST(StartDetached, PassesEnvironmentEntries) {
    test::TempDir dir;
    // Writing out.tmp and then renaming it makes 'out' appear only when complete, so the wait
    // below never reads a half-written line.
    auto started =
        StartDetached({"/bin/sh", "-c", "echo \"$VX_ONE $HOME\" > out.tmp && mv out.tmp out"},
                      dir.path(), {"VX_ONE=first", "HOME=/replaced"});
    ASSERT_TRUE(started);
    ASSERT_TRUE(test::WaitUntil([&] { return access(dir.File("out").c_str(), F_OK) == 0; }));
    EXPECT_EQ(test::ReadTextFile(dir.File("out")), "first /replaced\n");
}

}  // namespace
}  // namespace vx::shell
