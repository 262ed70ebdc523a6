#include "route/log.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>

#include "route/module_identity.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

using test::ReadTextFile;
using test::WriteTextFile;

TEST(LogLineTest, NumbersWithoutLeadingZerosAndCrLf) {
    struct Case {
        int y, mo, d, h, mi, s;
        LogLevel level;
        const char* expected;
    } cases[] = {
        {2009, 1, 2, 9, 5, 3, LogLevel::Send, "2009-1-2 9:5:3 Send: m\r\n"},
        {2008, 3, 5, 9, 7, 7, LogLevel::Receive, "2008-3-5 9:7:7 Receive: m\r\n"},
        {2010, 12, 31, 23, 59, 0, LogLevel::Error, "2010-12-31 23:59:0 Error: m\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatLogLine(c.y, c.mo, c.d, c.h, c.mi, c.s, c.level, "m"), c.expected);
    }
}

// The test program stands in for a module that lies in a folder of its own.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        CloseLog();
        module_ = dir_.File("vxlroute.so");
        test::MarkPortable(dir_.path());
        WriteTextFile(module_, "module");
        // 2 January 2009, noon local time: the date number is 90102.
        tm local{};
        local.tm_year = 109;
        local.tm_mon = 0;
        local.tm_mday = 2;
        local.tm_hour = 12;
        local.tm_isdst = -1;
        const timespec times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, module_.c_str(), times, 0), 0);
        SetModuleFileForTesting(module_);
    }
    void TearDown() override {
        CloseLog();
        SetModuleFileForTesting("");
    }
    std::string LogPath() const { return dir_.File("Logs/test_log_vxlroute.log"); }

    test::TempDir dir_;
    std::string module_;
};

TEST_F(LogFileTest, NameAndFirstLine) {
    EXPECT_EQ(LogFolder(), dir_.File("Logs/"));
    EXPECT_EQ(LogFileName(), "test_log_vxlroute.log");
    InitLog();
    WriteLog(LogLevel::Send, "CreateRoute: /games/foo");
    const std::string text = ReadTextFile(LogPath());
    EXPECT_NE(text.find(" Send: vxlroute.so " VEXALON_VERSION_TEXT ".90102\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(" Send: CreateRoute: /games/foo\r\n"), std::string::npos) << text;
}

TEST_F(LogFileTest, SettingDecidesWhetherAFileIsWritten) {
    struct Case {
        const char* ini;  // nullptr: no settings file
        bool enabled;
    } cases[] = {
        {nullptr, true},
        {"[System]\nLogFile=1\n", true},
        {"[System]\nLogFile=10\n", true},
        {"[system]\nlogfile=0\n", false},
        {"[System]\nLogFile=\n", false},
        {"[System]\nLogFile=yes\n", false},
        {"[System]\nOther=1\n", true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir_.File("Logs"));
        std::filesystem::remove(dir_.File("Vexalon.ini"));
        if (c.ini != nullptr)
            WriteTextFile(dir_.File("Vexalon.ini"), c.ini);
        CloseLog();
        InitLog();
        WriteLog(LogLevel::Error, "probe");
        EXPECT_EQ(LogEnabled(), c.enabled) << (c.ini ? c.ini : "(no file)");
        EXPECT_EQ(std::filesystem::exists(LogPath()), c.enabled) << (c.ini ? c.ini : "(no file)");
        // The folder is made before the setting is read.
        EXPECT_TRUE(std::filesystem::is_directory(dir_.File("Logs")));
    }
}

TEST_F(LogFileTest, NothingBeforeInitAfterCloseOrForEmptyMessages) {
    WriteLog(LogLevel::Send, "before");
    InitLog();
    WriteLog(LogLevel::Send, "");
    WriteLog(LogLevel::Send, "inside");
    CloseLog();
    WriteLog(LogLevel::Send, "after");
    const std::string text = ReadTextFile(LogPath());
    EXPECT_EQ(text.find("before"), std::string::npos);
    EXPECT_EQ(text.find("after"), std::string::npos);
    EXPECT_NE(text.find("Send: inside\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Send: \r\n"), std::string::npos);
}

// Lines are stamped without the C library's local-time conversion: the stamp must still be
// the local time, also in a zone far from UTC, and a line longer than any buffer stays whole.
TEST_F(LogFileTest, LinesCarryTheLocalTimeAndLongMessagesWhole) {
    const char* oldZone = std::getenv("TZ");
    const std::string savedZone = oldZone != nullptr ? oldZone : "";
    struct Case {
        const char* zone;
        size_t length;
    } cases[] = {{"UTC0", 10}, {"XST-13:30", 5000}, {"YST+11", 100000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        setenv("TZ", c.zone, 1);
        tzset();
        std::filesystem::remove_all(dir_.File("Logs"));
        CloseLog();
        InitLog();
        const std::string message = "M" + std::string(c.length, 'x') + "E";
        const time_t before = time(nullptr);
        WriteLog(LogLevel::Receive, message);
        const time_t after = time(nullptr);
        const std::string text = ReadTextFile(LogPath());
        const auto at = text.find(" Receive: " + message + "\r\n");
        ASSERT_NE(at, std::string::npos);
        const std::string stamp =
            text.substr(text.rfind('\n', at) + 1, at - text.rfind('\n', at) - 1);
        bool matched = false;
        for (time_t t = before; t <= after && !matched; ++t) {
            tm local{};
            localtime_r(&t, &local);
            const std::string expected =
                FormatLogLine(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                              local.tm_min, local.tm_sec, LogLevel::Receive, "");
            matched = expected.rfind(stamp + " Receive: ", 0) == 0;
        }
        EXPECT_TRUE(matched) << stamp;
    }
    if (oldZone != nullptr)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(LogFileTest, ReopeningAppendsAndRepeatsTheFirstLine) {
    InitLog();
    WriteLog(LogLevel::Send, "one");
    CloseLog();
    InitLog();
    WriteLog(LogLevel::Send, "two");
    const std::string text = ReadTextFile(LogPath());
    const std::string first = "vxlroute.so " VEXALON_VERSION_TEXT ".90102";
    const auto a = text.find(first);
    ASSERT_NE(a, std::string::npos);
    EXPECT_NE(text.find(first, a + 1), std::string::npos);
    EXPECT_LT(text.find("one"), text.find("two"));
}

// Where no log can be written, the module runs on without one and damages nothing that
// stands where the log would go: not a file named like the folder, not the target of a
// link planted in place of the log file.
TEST_F(LogFileTest, NoLogWhereNoneCanBeWrittenAndNothingElseTouched) {
    test::TempDir elsewhere;
    const std::string victim = elsewhere.File("victim");
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string untouched;  // a file that must keep "keep\n"
    } cases[] = {
        {"Logs is a file", [&] { WriteTextFile(dir_.File("Logs"), "keep\n"); }, dir_.File("Logs")},
        {"log file is a link",
         [&] {
             WriteTextFile(victim, "keep\n");
             std::filesystem::create_directory(dir_.File("Logs"));
             std::filesystem::create_symlink(victim, LogPath());
         },
         victim},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseLog();
        std::filesystem::remove_all(dir_.File("Logs"));
        c.prepare();
        InitLog();
        errno = EAGAIN;
        WriteLog(LogLevel::Error, "must go nowhere");
        EXPECT_EQ(errno, EAGAIN);  // the caller's error survives the attempt
        EXPECT_EQ(ReadTextFile(c.untouched), "keep\n");
    }
}

// An account that may not write beside the module gets no log folder and no failure.
TEST_F(LogFileTest, NoLogForAnAccountThatMayNotWriteThere) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch a child to another user";
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    constexpr uid_t kNobody = 65534;
    const int code = test::RunInChild([] {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            return 90;
        CloseLog();
        InitLog();
        WriteLog(LogLevel::Send, "ignored");
        CloseLog();
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("Logs")));
}

TEST(ModuleVersionTest, ForeignFilesHaveOnlyTheDate) {
    test::TempDir dir;
    WriteTextFile(dir.File("other.so"), "x");
    const std::string text = ModuleVersionText(dir.File("other.so"));
    ASSERT_EQ(text[0], '.');
    EXPECT_GT(std::stoi(text.substr(1)), 200000);  // after the year 2020
    EXPECT_EQ(ModuleVersionText(dir.File("missing.so")), ".0");
}

TEST(ErrorTextTest, TrailingDotsAndBlanksAreCut) {
    EXPECT_EQ(ErrorText(10061),
              "No connection could be made because the target machine actively refused it");
    EXPECT_EQ(ErrorText(599), "");
}

}  // namespace
}  // namespace vx
