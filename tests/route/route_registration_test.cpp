#include "route/route_registration.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "platform/core/clock.h"
#include "platform/core/file_lock.h"
#include "platform/settings/profile.h"
#include "route/log.h"
#include "route/module_identity.h"
#include "route/route_record.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using process::ProcessEntry;

std::atomic<uint32_t> g_fakeTick{0};
uint32_t FakeTick() {
    return g_fakeTick.load();
}

class RouteRegistrationTest : public ::testing::Test {
protected:
    void TearDown() override { SetTickSourceForTesting(nullptr); }
    std::string Read(const char* key) {
        return profile::ReadString(RouteFileName(), "Route", key, "");
    }

    test::IsolatedSystem system_;
};

TEST_F(RouteRegistrationTest, FileLivesInTheSystemFolder) {
    EXPECT_EQ(RouteFileName(), system_.systemDir() + "Vexalon.dat");
}

TEST_F(RouteRegistrationTest, CreateWritesPathAndTickReleaseKeepsProxy) {
    ASSERT_TRUE(profile::WriteString(RouteFileName(), "Route", "Proxy", "obscured"));
    SetTickSourceForTesting(&FakeTick);
    g_fakeTick = 0x80000010u;  // above 2^31: written as a negative number
    EXPECT_TRUE(CreateRouteImpl("/games/foo"));
    EXPECT_EQ(Read("GamePath"), "/games/foo");
    EXPECT_EQ(Read("LastTick"), "-2147483632");
    EXPECT_TRUE(ReleaseRouteImpl());
    EXPECT_FALSE(profile::HasKey(RouteFileName(), "Route", "GamePath"));
    EXPECT_FALSE(profile::HasKey(RouteFileName(), "Route", "LastTick"));
    EXPECT_EQ(Read("Proxy"), "obscured");
}

// A fixture of processes: a chain 30 -> 20 -> 10 (in the game folder), a pair that names
// each other as parents, a desktop shell, an orphan whose parent is gone, a game started a
// moment ago and adopted by init (80) or by the user's service manager (90 -> 91 -> 1), a
// program below a terminal that init started an hour ago (86 -> 85 -> 1), and a program
// below a desktop shell's child (95 -> 50). Launch marks: none, unless a test hands the
// fixture some.
ProcessView Fixture(std::map<uint32_t, std::string> marks = {}) {
    static const std::vector<ProcessEntry> list = {
        {1, 0, "systemd"},   {5, 1, "explorer.exe"},  {10, 1, "launcher"}, {20, 10, "game"},
        {30, 20, "helper"},  {40, 41, "a"},           {41, 40, "b"},       {50, 5, "tool"},
        {60, 999, "orphan"}, {70, 1, "explorer.exe"}, {80, 1, "java"},     {90, 91, "java"},
        {91, 1, "systemd"},  {95, 50, "java"},        {85, 1, "xterm"},    {86, 85, "curl"},
    };
    static const std::map<uint32_t, uint32_t> agesMs = {
        {80, 50}, {90, 50}, {85, 3600000}, {86, 50}, {50, 50}, {95, 50},
    };
    static const std::map<uint32_t, std::vector<std::string>> modules = {
        {10, {"/Games/Foo/launcher", "/usr/lib/libc.so.6"}},
        {20, {"/Games/Foo/bin/game", "/usr/lib/libc.so.6"}},
        {30, {"/usr/bin/helper"}},
        {40, {"/usr/bin/a"}},
        {41, {"/usr/bin/b"}},
        {50, {"/usr/bin/tool"}},
        {60, {"/usr/bin/orphan"}},
        {70, {"/Games/Foo/explorer.exe"}},
        {80, {"/usr/lib/jvm/bin/java"}},
        {90, {"/usr/lib/jvm/bin/java"}},
        {91, {"/usr/lib/systemd/systemd"}},
        {95, {"/usr/lib/jvm/bin/java"}},
        {85, {"/usr/bin/xterm"}},
        {86, {"/usr/bin/curl"}},
    };
    return ProcessView{[] { return list; },
                       [](uint32_t pid) {
                           auto it = modules.find(pid);
                           return it == modules.end() ? std::vector<std::string>{} : it->second;
                       },
                       [marks = std::move(marks)](uint32_t pid) {
                           auto it = marks.find(pid);
                           return it == marks.end() ? std::string() : it->second;
                       },
                       [](uint32_t pid) -> std::optional<uint32_t> {
                           auto it = agesMs.find(pid);
                           if (it == agesMs.end())
                               return std::nullopt;
                           return it->second;
                       }};
}

TEST_F(RouteRegistrationTest, ParentWalkOverAFixture) {
    SetTickSourceForTesting(&FakeTick);
    g_fakeTick = 1000;
    CreateRouteImpl("/games/foo");
    g_fakeTick = 1000 + 60000;  // long after: only the walk can route
    struct Case {
        uint32_t pid;
        bool routed;
        const char* why;
    } cases[] = {
        {10, true, "own folder under GamePath, case ignored"},
        {20, true, "sub-folder"},
        {30, true, "child of a routed process"},
        {50, false, "parent is the desktop shell"},
        {40, false, "a cycle of reused ids ends the walk"},
        {60, false, "parent not in the list: fallback, and it has expired"},
        {70, false, "the desktop shell itself, even inside the folder"},
        {80, false, "adopted by init: fallback, and it has expired"},
        {90, false, "adopted by a subreaper: fallback, and it has expired"},
        {12345, false, "unknown process: expired fallback"},
    };
    for (const auto& c : cases) {
        // Each routed answer refreshes the time stamp; every case starts from an old one.
        ASSERT_TRUE(profile::WriteString(RouteFileName(), "Route", "LastTick", "1000"));
        EXPECT_EQ(IsRouteProcess(c.pid, Fixture()), c.routed) << c.why;
    }
}

TEST_F(RouteRegistrationTest, FallbackWindowAcrossTheSignBitAndTheWrap) {
    SetTickSourceForTesting(&FakeTick);
    struct Case {
        uint32_t created;
        uint32_t asked;
        bool routed;
    } cases[] = {
        {0x80000010u, 0x80000010u + 4999, true},
        {0x80000010u, 0x80000010u + 5000, false},
        {0xFFFFFF00u, 0x00000100u, true},  // the counter wrapped in between
        {0xFFFFFF00u, 0x00001400u, false},
    };
    for (const auto& c : cases) {
        g_fakeTick = c.created;
        CreateRouteImpl("/games/foo");
        g_fakeTick = c.asked;
        EXPECT_EQ(IsRouteProcess(12345, Fixture()), c.routed)
            << std::hex << c.created << " " << c.asked;
    }
}

// A game whose launcher quit has been adopted by init or a subreaper: who started it is
// unknown, so the time window since the last routed start decides, as for a parent that is
// gone. What runs below a desktop shell, or below a terminal that init adopted long before
// the registration, stays unrouted however fresh the registration.
TEST_F(RouteRegistrationTest, AdoptedOrphansAreRoutedWithinTheTimeWindowOnly) {
    SetTickSourceForTesting(&FakeTick);
    struct Case {
        uint32_t pid;
        uint32_t age;
        bool routed;
        const char* why;
    } cases[] = {
        {80, 4999, true, "adopted by init, within the window"},
        {80, 5000, false, "adopted by init, after the window"},
        {90, 100, true, "adopted by the user's service manager, within the window"},
        {90, 5000, false, "adopted by the user's service manager, after the window"},
        {60, 100, true, "parent gone, within the window"},
        {95, 100, false, "started below a desktop shell"},
        {86, 100, false, "below a terminal that init started long before"},
        {85, 100, false, "the terminal itself"},
    };
    for (const auto& c : cases) {
        g_fakeTick = 1000;
        CreateRouteImpl("/games/foo");
        g_fakeTick = 1000 + c.age;
        EXPECT_EQ(IsRouteProcess(c.pid, Fixture()), c.routed) << c.why;
    }
}

// The launch mark routes a process outside the folder and outside any routed chain, long
// after the time window; only the mark of the current registration counts.
TEST_F(RouteRegistrationTest, LaunchMarkOfTheCurrentRegistrationRoutes) {
    SetTickSourceForTesting(&FakeTick);
    g_fakeTick = 1000;
    CreateRouteImpl("/games/foo");
    const std::string first = RegisteredLaunchMark();
    ASSERT_EQ(first.size(), 32u);
    g_fakeTick = 1000 + 60000;
    ASSERT_TRUE(profile::WriteString(RouteFileName(), "Route", "LastTick", "1000"));
    EXPECT_TRUE(IsRouteProcess(50, Fixture({{50, first}}))) << "marked, below a desktop shell";
    EXPECT_TRUE(IsRouteProcess(95, Fixture({{50, first}}))) << "a marked parent routes its child";
    EXPECT_FALSE(IsRouteProcess(50, Fixture({{50, first + "0"}}))) << "a longer text";
    EXPECT_FALSE(IsRouteProcess(50, Fixture({{50, ""}}))) << "an empty mark";

    CreateRouteImpl("/games/foo");
    const std::string second = RegisteredLaunchMark();
    EXPECT_NE(second, first);
    g_fakeTick += 60000;
    ASSERT_TRUE(profile::WriteString(RouteFileName(), "Route", "LastTick", "1000"));
    EXPECT_FALSE(IsRouteProcess(50, Fixture({{50, first}}))) << "the earlier registration's";
    EXPECT_TRUE(IsRouteProcess(50, Fixture({{50, second}})));

    ReleaseRouteImpl();
    EXPECT_EQ(RegisteredLaunchMark(), "");
    EXPECT_FALSE(profile::HasKey(RouteFileName(), "Route", "LaunchMark"));
    EXPECT_FALSE(IsRouteProcess(50, Fixture({{50, second}}))) << "withdrawn";
    ASSERT_TRUE(profile::WriteString(RouteFileName(), "Route", "GamePath", "/games/foo"));
    EXPECT_FALSE(IsRouteProcess(50, Fixture({{50, ""}})))
        << "a registration without a mark matches no unmarked process";
}

TEST_F(RouteRegistrationTest, RoutedDecisionRefreshesTheTick) {
    SetTickSourceForTesting(&FakeTick);
    g_fakeTick = 1000;
    CreateRouteImpl("/games/foo");
    g_fakeTick = 90000;
    ASSERT_TRUE(IsRouteProcess(20, Fixture()));
    EXPECT_EQ(Read("LastTick"), "90000");
    g_fakeTick = 94000;
    EXPECT_TRUE(IsRouteProcess(12345, Fixture())) << "fallback counts from the refresh";
}

TEST_F(RouteRegistrationTest, AFreshStampIsNotRewrittenByEveryRoutedStart) {
    SetTickSourceForTesting(&FakeTick);
    g_fakeTick = 1000;
    CreateRouteImpl("/games/foo");
    struct Case {
        uint32_t asked;
        const char* stored;
    } cases[] = {
        {1100, "1000"},                           // a burst of starts changes the file once
        {1249, "1000"},          {1250, "1250"},  // old enough: stamped again
        {1250 + 60000, "61250"}, {0x80000000u, "-2147483648"},  // across the sign bit
    };
    for (const Case& c : cases) {
        g_fakeTick = c.asked;
        ASSERT_TRUE(IsRouteProcess(20, Fixture())) << c.asked;
        EXPECT_EQ(Read("LastTick"), c.stored) << c.asked;
    }
}

// Hooks read the registration from memory; whatever another process does to the file, the
// next read sees it, also when changes follow each other within one step of the file clock
// and the replaced file leaves its size (and perhaps its inode number) to the next one.
TEST_F(RouteRegistrationTest, TheRegistrationInMemoryFollowsEveryChangeOfTheFile) {
    const std::string file = RouteFileName();
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* gamePath;
        const char* proxy;
    } steps[] = {
        {"no file", [&] { fs::remove(file); }, "", ""},
        {"a proxy registered",
         [&] { ASSERT_TRUE(profile::WriteString(file, "Route", "Proxy", "AAAA")); }, "", "AAAA"},
        {"the proxy changed, same size",
         [&] { ASSERT_TRUE(profile::WriteString(file, "Route", "Proxy", "BBBB")); }, "", "BBBB"},
        {"a folder registered", [&] { ASSERT_TRUE(CreateRouteImpl("/games/foo")); }, "/games/foo",
         "BBBB"},
        {"the file written by hand, same size",
         [&] {
             std::string text = test::ReadTextFile(file);
             text.replace(text.find("BBBB"), 4, "CCCC");
             ASSERT_TRUE(WriteFileAtomically(file, text));
         },
         "/games/foo", "CCCC"},
        {"the file removed", [&] { fs::remove(file); }, "", ""},
        {"the file back", [&] { test::WriteTextFile(file, "[Route]\nProxy=DDDD\n"); }, "", "DDDD"},
        {"the proxy withdrawn",
         [&] { ASSERT_TRUE(profile::WriteString(file, "Route", "Proxy", std::nullopt)); }, "", ""},
    };
    for (int pass = 0; pass < 20; ++pass) {
        for (const Step& step : steps) {
            step.change();
            const RouteRecord record = CurrentRouteRecord();
            EXPECT_EQ(record.gamePath, step.gamePath) << step.what << ", pass " << pass;
            EXPECT_EQ(record.proxy, step.proxy) << step.what << ", pass " << pass;
            // Asked again without a change, the answer stays.
            EXPECT_EQ(CurrentRouteRecord().proxy, step.proxy) << step.what << ", pass " << pass;
        }
    }
}

TEST_F(RouteRegistrationTest, NothingIsRoutedWithoutRegistration) {
    SetTickSourceForTesting(&FakeTick);
    g_fakeTick = 1000;
    CreateRouteImpl("/games/foo");
    ReleaseRouteImpl();
    ASSERT_TRUE(profile::WriteString(RouteFileName(), "Route", "LastTick", "1000"));
    EXPECT_FALSE(IsRouteProcess(20, Fixture()));
    EXPECT_FALSE(IsRouteProcess(12345, Fixture()));
}

// A pipe planted where the registration belongs must not hold a routed program at its connect:
// it reads as no registration. Run in a child bounded by an alarm, since the fault is a hang.
TEST_F(RouteRegistrationTest, APipeInPlaceOfTheFileReadsAsNoRegistration) {
    const std::string file = RouteFileNameToRead();
    fs::remove(file);
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(5);
        _exit(CurrentRouteRecord().gamePath.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    fs::remove(file);
    ASSERT_TRUE(WIFEXITED(status)) << "the read did not return";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RouteRegistrationTest, UnparsableTickCountsAsZero) {
    SetTickSourceForTesting(&FakeTick);
    ASSERT_TRUE(profile::WriteString(RouteFileName(), "Route", "GamePath", "/games/foo"));
    ASSERT_TRUE(profile::WriteString(RouteFileName(), "Route", "LastTick", "soon"));
    g_fakeTick = 4999;
    EXPECT_TRUE(IsRouteProcess(12345, Fixture()));
    ASSERT_TRUE(profile::WriteString(RouteFileName(), "Route", "LastTick", "soon"));
    g_fakeTick = 5000;
    EXPECT_FALSE(IsRouteProcess(12345, Fixture()));
}

TEST_F(RouteRegistrationTest, CreateRouteSucceedsAndLogsWhenTheFileCannotBeWritten) {
    test::TempDir moduleDir;
    test::MarkPortable(moduleDir.path());
    SetModuleFileForTesting(moduleDir.File("vxlroute.so"));
    CloseLog();
    InitLog();
    setenv("VEXALON_SYSTEM_DIR", "/proc/vexalon-none", 1);
    EXPECT_TRUE(CreateRouteImpl("/games/foo"));
    EXPECT_TRUE(ReleaseRouteImpl());
    CloseLog();
    SetModuleFileForTesting("");
    setenv("VEXALON_SYSTEM_DIR", system_.systemDir().c_str(), 1);
    const std::string log =
        test::ReadTextFile(moduleDir.File("Logs/test_route_registration_vxlroute.log"));
    EXPECT_NE(log.find("Send: CreateRoute: /games/foo"), std::string::npos) << log;
    EXPECT_NE(log.find("Error: CreateRoute: "), std::string::npos) << log;
    EXPECT_NE(log.find("Error: ReleaseRoute: "), std::string::npos) << log;
}

// Real processes: copies of `sleep` in folders in and outside the registered one, and a
// shell in the game folder that starts a program from elsewhere.
class RealProcessRouteTest : public RouteRegistrationTest {
protected:
    std::string Install(const std::string& relative) {
        const std::string target = dir_.File(relative);
        fs::create_directories(fs::path(target).parent_path());
        fs::copy_file(
            FindTool(fs::path(relative).filename().string() == "launcher" ? "sh" : "sleep"),
            target);
        return target;
    }
    static std::string FindTool(const std::string& name) {
        for (const char* folder : {"/usr/bin/", "/bin/"}) {
            if (fs::exists(std::string(folder) + name))
                return std::string(folder) + name;
        }
        return name;
    }
    // The last routed start as long ago as `ms`, on the real clock.
    static void SetLastTickAgo(uint32_t ms) {
        ASSERT_TRUE(profile::WriteString(RouteFileName(), "Route", "LastTick",
                                         std::to_string(static_cast<int32_t>(TickCount() - ms))));
    }
    static bool Started(pid_t pid, const std::string& exe) {
        return test::WaitUntil(
            [&] { return process::ExecutablePath(static_cast<uint32_t>(pid)) == exe; });
    }
    test::TempDir dir_;
};

TEST_F(RealProcessRouteTest, PrefixAndCaseOfGamePath) {
    struct Case {
        const char* program;
        bool routed;
    } cases[] = {
        {"Games/Foo/bin/sleep", true},
        {"Games/Foobar/sleep", true},
        {"Games/Fo/sleep", false},
        {"Other/sleep", false},
    };
    CreateRouteImpl((dir_.path() + "games/foo").c_str());
    SetTickSourceForTesting(&FakeTick);
    g_fakeTick = TickCount() + 60000;  // the fallback plays no part
    SetTickSourceForTesting(nullptr);
    ASSERT_TRUE(profile::WriteString(RouteFileName(), "Route", "LastTick", "0"));
    for (const auto& c : cases) {
        const std::string exe = Install(c.program);
        test::ChildProcess child({exe, "30"});
        ASSERT_TRUE(Started(child.pid(), exe));
        EXPECT_EQ(IsRouteProcess(static_cast<uint32_t>(child.pid())), c.routed) << c.program;
    }
}

TEST_F(RealProcessRouteTest, ChildOfALivingRoutedParentIsRouted) {
    const std::string launcher = Install("Games/Foo/launcher");
    const std::string sleeper = Install("Other/sleep");
    CreateRouteImpl((dir_.path() + "Games/Foo").c_str());
    // The trailing command keeps the shell alive as the parent of the sleeper.
    test::ChildProcess shell({launcher, "-c", sleeper + " 30; exit 0"});
    uint32_t childPid = 0;
    ASSERT_TRUE(test::WaitUntil([&] {
        for (const auto& e : process::SnapshotProcesses()) {
            if (e.parentPid == static_cast<uint32_t>(shell.pid()) &&
                process::ExecutablePath(e.pid) == sleeper) {
                childPid = e.pid;
                return true;
            }
        }
        return false;
    }));
    EXPECT_TRUE(IsRouteProcess(childPid));
    // Just after a routed start, still: the test program's parents started long before.
    EXPECT_FALSE(IsRouteCurrent()) << "the test program lies outside the game folder";
    ReleaseRouteImpl();
    EXPECT_FALSE(IsRouteProcess(childPid));
}

// A launcher in the game folder starts the game in the background and quits at once, as
// many do; init or a subreaper adopts the game, and the time window since the last routed
// start decides.
TEST_F(RealProcessRouteTest, GameOfALauncherThatQuitIsRoutedWithinTheTimeWindow) {
    const std::string launcher = Install("Games/Foo/launcher");
    const std::string sleeper = Install("Other/sleep");
    CreateRouteImpl((dir_.path() + "Games/Foo").c_str());
    test::ChildProcess shell({launcher, "-c", sleeper + " 30 </dev/null >/dev/null 2>&1 & echo $!"},
                             {}, {}, true);
    ASSERT_EQ(shell.Wait(), 0);
    const auto game = static_cast<uint32_t>(std::stoul(shell.Output()));
    ASSERT_TRUE(Started(static_cast<pid_t>(game), sleeper));
    ASSERT_TRUE(test::WaitUntil([&] {
        for (const auto& e : process::SnapshotProcesses()) {
            if (e.pid == game)
                return e.parentPid != static_cast<uint32_t>(shell.pid());
        }
        return false;
    })) << "the launcher's end hands the game to another parent";

    SetLastTickAgo(1000);
    EXPECT_TRUE(IsRouteProcess(game));
    SetLastTickAgo(kRouteFallbackMs + 1000);
    EXPECT_FALSE(IsRouteProcess(game));
    kill(static_cast<pid_t>(game), SIGKILL);
}

// Real environments: a process outside the folder, started by the test (outside as well),
// long after the time window, is routed by the mark of the current registration alone; the
// test's own process reads its mark from its own environment.
TEST_F(RealProcessRouteTest, LaunchMarkInAProcessEnvironmentRoutesIt) {
    const std::string sleeper = Install("Other/sleep");
    CreateRouteImpl((dir_.path() + "Games/Foo").c_str());
    const std::string current = RegisteredLaunchMark();
    ASSERT_FALSE(current.empty());
    struct Case {
        std::vector<std::string> env;
        bool routed;
        const char* why;
    } cases[] = {
        {{std::string(kLaunchMarkVariable) + "=" + current}, true, "the current mark"},
        {{"A=1", std::string(kLaunchMarkVariable) + "=" + current, "B=2"}, true, "among others"},
        {{std::string(kLaunchMarkVariable) + "=0123456789abcdef0123456789abcdef"},
         false,
         "another registration's mark"},
        {{std::string(kLaunchMarkVariable) + "X=" + current}, false, "a longer name"},
        {{}, false, "no mark"},
    };
    for (const auto& c : cases) {
        test::ChildProcess child({sleeper, "30"}, c.env);
        ASSERT_TRUE(Started(child.pid(), sleeper));
        SetLastTickAgo(60000);
        EXPECT_EQ(IsRouteProcess(static_cast<uint32_t>(child.pid())), c.routed) << c.why;
    }

    SetLastTickAgo(60000);
    ASSERT_EQ(setenv(kLaunchMarkVariable, current.c_str(), 1), 0);
    EXPECT_TRUE(IsRouteCurrent());
    ReleaseRouteImpl();
    EXPECT_FALSE(IsRouteCurrent()) << "withdrawn";
    unsetenv(kLaunchMarkVariable);
}

}  // namespace
}  // namespace vx
