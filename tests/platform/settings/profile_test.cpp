/*
 * Tests the INI-style profile store. ReadString and ReadInt look up one key, WriteString and
 * WriteStrings change keys, and the Section functions list, read, replace or erase whole sections.
 * Section and key names match regardless of case. Writes keep unrelated lines and comments,
 * replace the file as a whole while keeping its mode, and refuse text that would add lines. Each
 * test uses a file in its own temporary folder.
 */
#include "platform/settings/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

using test::ReadTextFile;
using test::TempDir;
using test::WriteTextFile;

class ProfileTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string file_ = dir_.File("Vexalon.ini");
};

TEST_F(ProfileTest, ReadsIgnoringCaseAndBlanks) {
    // The text mixes CRLF and LF endings, pads the key and value with blanks, quotes one value and
    // has an extra '=' in another. Only the first '=' splits key from value.
    WriteTextFile(file_,
                  "; comment\r\n"
                  "[System]\r\n"
                  "  LogFile =  0  \r\n"
                  "Quoted=\"a b\"\r\n"
                  "eq=x=y\r\n"
                  "[Other]\n"
                  "LogFile=2\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"system", "LOGFILE", "0"},     {"SYSTEM", "logfile", "0"}, {"System", "Quoted", "a b"},
        {"System", "eq", "x=y"},        {"other", "logfile", "2"},  {"System", "missing", "dflt"},
        {"Missing", "LogFile", "dflt"},
    };
    for (const auto& c : cases) {
        // A missing key and a missing section both yield the default.
        EXPECT_EQ(profile::ReadString(file_, c.section, c.key, "dflt"), c.expected)
            << c.section << "/" << c.key;
    }
}

TEST_F(ProfileTest, MissingFileReadsDefault) {
    EXPECT_EQ(profile::ReadString(dir_.File("none.ini"), "System", "LogFile", "1"), "1");
    EXPECT_TRUE(profile::SectionNames(dir_.File("none.ini")).empty());
}

TEST_F(ProfileTest, ReadTruncatesToBuffer) {
    const std::string longValue(300, 'x');
    ASSERT_TRUE(profile::WriteString(file_, "S", "K", longValue));
    // The size counts a terminating zero, so 256 yields at most 255 characters.
    EXPECT_EQ(profile::ReadString(file_, "S", "K", "", 256).size(), 255u);
    EXPECT_EQ(profile::ReadString(file_, "S", "K", "", 1025), longValue);
    // The default is cut to the size as well.
    EXPECT_EQ(profile::ReadString(file_, "S", "missing", longValue, 256).size(), 255u);
}

TEST_F(ProfileTest, WriteKeepsOtherLinesAndDeletesByWritingNoValue) {
    WriteTextFile(file_, "; keep me\n[Route]\nGamePath=/a\nProxy=p\n\n[Other]\nx=1\n");
    ASSERT_TRUE(profile::WriteString(file_, "route", "gamepath", "/b"));
    ASSERT_TRUE(profile::WriteString(file_, "Route", "LastTick", "-5"));
    ASSERT_TRUE(profile::WriteString(file_, "New", "k", "v"));
    EXPECT_EQ(profile::ReadString(file_, "Route", "GamePath", ""), "/b");
    EXPECT_EQ(profile::ReadString(file_, "Route", "LastTick", ""), "-5");
    EXPECT_EQ(profile::ReadString(file_, "Other", "x", ""), "1");
    EXPECT_EQ(profile::ReadString(file_, "New", "k", ""), "v");

    // Writing no value deletes the key. Deleting a key that is absent still succeeds.
    ASSERT_TRUE(profile::WriteString(file_, "Route", "GamePath", std::nullopt));
    ASSERT_TRUE(profile::WriteString(file_, "Route", "absent", std::nullopt));
    EXPECT_FALSE(profile::HasKey(file_, "Route", "GamePath"));
    EXPECT_EQ(profile::ReadString(file_, "Route", "Proxy", ""), "p");
    const std::string text = ReadTextFile(file_);
    // rfind with position 0 only matches at the start, so this checks that the comment is still
    // the first line.
    EXPECT_EQ(text.rfind("; keep me\n", 0), 0u) << text;
    // The new key of an existing section goes into that section, not after the next one.
    EXPECT_LT(text.find("LastTick"), text.find("[Other]")) << text;
}

TEST_F(ProfileTest, SeveralKeysChangeInOneReplacementOfTheFile) {
    WriteTextFile(file_, "; keep me\n[Route]\nGamePath=/a\nProxy=p\nLastTick=1\n[Other]\nx=1\n");
    // Comparing inode numbers shows whether the file was edited in place or a new file took its
    // place.
    struct stat before {};
    ASSERT_EQ(stat(file_.c_str(), &before), 0);
    ASSERT_TRUE(profile::WriteStrings(file_, "route",
                                      {{"GamePath", "/b"}, {"LaunchMark", "m"}, {"LastTick", {}}}));
    struct stat after {};
    ASSERT_EQ(stat(file_.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not edited in place";
    EXPECT_EQ(profile::ReadString(file_, "Route", "GamePath", ""), "/b");
    EXPECT_EQ(profile::ReadString(file_, "Route", "LaunchMark", ""), "m");
    EXPECT_FALSE(profile::HasKey(file_, "Route", "LastTick"));
    EXPECT_EQ(profile::ReadString(file_, "Route", "Proxy", ""), "p");
    EXPECT_EQ(ReadTextFile(file_).rfind("; keep me\n", 0), 0u);
    EXPECT_LT(ReadTextFile(file_).find("LaunchMark"), ReadTextFile(file_).find("[Other]"));

    // One bad entry and nothing is written, not even the good ones before it.
    const std::string kept = ReadTextFile(file_);
    // A key containing '=' or a value with a line break makes the whole batch fail, good entries
    // included.
    EXPECT_FALSE(profile::WriteStrings(file_, "Route", {{"GamePath", "/c"}, {"K=x", "v"}}));
    EXPECT_FALSE(profile::WriteStrings(file_, "Route", {{"GamePath", "/c"}, {"K", "a\nb=c"}}));
    EXPECT_EQ(ReadTextFile(file_), kept);
    // Nothing to change: the file stays as it is.
    ASSERT_TRUE(profile::WriteStrings(file_, "Route", {{"GamePath", "/b"}, {"absent", {}}}));
    struct stat unchanged {};
    ASSERT_EQ(stat(file_.c_str(), &unchanged), 0);
    EXPECT_EQ(unchanged.st_ino, after.st_ino);
}

TEST_F(ProfileTest, RefusesTextThatWouldInjectLines) {
    // The four refusals are a newline in the value, '=' in the key, ']' in the section name and an
    // empty section name. None of them leaves a section behind.
    EXPECT_FALSE(profile::WriteString(file_, "S", "K", "a\nb=c"));
    EXPECT_FALSE(profile::WriteString(file_, "S", "K=x", "v"));
    EXPECT_FALSE(profile::WriteString(file_, "S]x", "K", "v"));
    EXPECT_FALSE(profile::WriteString(file_, "", "K", "v"));
    EXPECT_TRUE(profile::SectionNames(file_).empty());
}

TEST_F(ProfileTest, SectionsNamesLinesAndErase) {
    // The comment line ";c" is not returned as a line, and the empty section C is still listed.
    WriteTextFile(file_, "[A]\nk1=1\n;c\nk2=2\n[servers.game]\n3D4F=1\n[C]\n");
    EXPECT_EQ(profile::SectionNames(file_), (std::vector<std::string>{"A", "servers.game", "C"}));
    EXPECT_EQ(profile::SectionLines(file_, "a"), (std::vector<std::string>{"k1=1", "k2=2"}));
    EXPECT_EQ(profile::SectionKeys(file_, "A"), (std::vector<std::string>{"k1", "k2"}));
    // Erasing matches the section name regardless of case. Erasing a section that does not exist
    // counts as success.
    ASSERT_TRUE(profile::EraseSection(file_, "SERVERS.GAME"));
    EXPECT_EQ(profile::SectionNames(file_), (std::vector<std::string>{"A", "C"}));
    // WriteSection replaces every line of the section.
    ASSERT_TRUE(profile::WriteSection(file_, "A", {"x=9"}));
    EXPECT_EQ(profile::SectionLines(file_, "A"), (std::vector<std::string>{"x=9"}));
    EXPECT_TRUE(profile::EraseSection(file_, "never-there"));
}

TEST_F(ProfileTest, ListsAreCutLikeAFixedBuffer) {
    // Counting bytes: "abc\0" is 4, "defgh\0" brings it to 10, "ij\0" to 13, and the final zero to
    // 14. A size of 13 keeps room for the two closing zeros, so "ij" is cut to "i". A size of 8
    // gives "abc" and "de", 5 leaves "abc" alone, and 0 means no limit.
    WriteTextFile(file_, "[abc]\n[defgh]\n[ij]\n");
    // "abc\0defgh\0ij\0\0" needs 14 bytes.
    struct Case {
        size_t buffer;
        std::vector<std::string> expected;
    } cases[] = {
        {14, {"abc", "defgh", "ij"}}, {13, {"abc", "defgh", "i"}}, {8, {"abc", "de"}}, {5, {"abc"}},
        {0, {"abc", "defgh", "ij"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(profile::SectionNames(file_, c.buffer), c.expected) << c.buffer;
    }
}

TEST_F(ProfileTest, WriteKeepsTheFileMode) {
    WriteTextFile(file_, "[S]\nK=1\n");
    // The replacement file must end up with the old 0600 mode, not a default one.
    ASSERT_EQ(chmod(file_.c_str(), 0600), 0);
    ASSERT_TRUE(profile::WriteString(file_, "S", "K", "2"));
    struct stat st {};
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProfileTest, WriteIntoMissingFolderFailsWithError) {
    // The missing folder is not created; the write just reports failure.
    EXPECT_FALSE(profile::WriteString(dir_.File("no/such/dir/x.ini"), "S", "K", "v"));
}

// Several processes update one file at once, each its own keys, while another process reads
// it continuously: every update must survive and every read must see a whole file.
TEST_F(ProfileTest, ConcurrentWritersLoseNothing) {
    // Four forked writers each add 200 keys, alternating between the Even and Odd sections, while
    // a forked reader keeps reading Even. Exit code 2 marks a failed write and 3 a torn read.
    constexpr int kWriters = 4;
    constexpr int kWritesEach = 200;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0; i < kWritesEach; ++i) {
                const std::string key = "w" + std::to_string(w) + "k" + std::to_string(i);
                if (!profile::WriteString(file_, i % 2 ? "Odd" : "Even", key, std::to_string(i)))
                    _exit(2);
            }
            _exit(0);
        }
        writers.push_back(pid);
    }
    const pid_t reader = fork();
    if (reader == 0) {
        for (int round = 0; round < 300; ++round) {
            for (const auto& line : profile::SectionLines(file_, "Even")) {
                // A torn read would show a line without its value or a cut key.
                if (line.find('=') == std::string::npos || line[0] != 'w')
                    _exit(3);
            }
        }
        _exit(0);
    }
    for (pid_t pid : writers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader saw a torn file";

    // 800 keys in total means no writer's update was lost to another writer's replacement.
    EXPECT_EQ(
        profile::SectionKeys(file_, "Even").size() + profile::SectionKeys(file_, "Odd").size(),
        static_cast<size_t>(kWriters * kWritesEach));
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kWritesEach; ++i) {
            const std::string key = "w" + std::to_string(w) + "k" + std::to_string(i);
            ASSERT_EQ(profile::ReadString(file_, i % 2 ? "Odd" : "Even", key, ""),
                      std::to_string(i))
                << key;
        }
    }
}

TEST_F(ProfileTest, ReadIntForms) {
    // ReadInt accepts decimal, negative and 0x hexadecimal values. A non-numeric value reads as 0,
    // not as the default; only a missing key gives the default.
    WriteTextFile(file_, "[S]\na=42\nb=-7\nc=0x10\nd=abc\n");
    EXPECT_EQ(profile::ReadInt(file_, "S", "a", 1), 42);
    EXPECT_EQ(profile::ReadInt(file_, "S", "b", 1), -7);
    EXPECT_EQ(profile::ReadInt(file_, "S", "c", 1), 16);
    EXPECT_EQ(profile::ReadInt(file_, "S", "d", 1), 0);
    EXPECT_EQ(profile::ReadInt(file_, "S", "missing", 2), 2);
}

}  // namespace
}  // namespace vx
