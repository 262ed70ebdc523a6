/*
 * Checks how vxwin picks windows and parses numbers, then drives the built vxwin binary end to
 * end. ResolveTarget and ParseNumber get fixed inputs. The command test starts two `vxwin listen`
 * children as receivers and runs list, post and send against them, judging by printed output and
 * exit codes.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"
#include "tools/vxwin/target.h"

namespace vx::vxwin {
namespace {

using namespace std::chrono_literals;

TEST(VxwinTarget, NumbersHandlesClassesAndPrefixes) {
    const std::vector<win::WindowInfo> windows = {
        {0x10000, "TVXLMainForm", "Vexalon", 10, 10, 0, true},
        {0x10001, "$TVXLRouteWnd$20", "", 20, 21, 0, false},
        {0x10002, "$TVXLRouteWnd$30", "", 30, 31, 0, false},
        {0x10003, "tvxlmainform", "second", 40, 40, 0, false},
    };
    struct Case {
        const char* target;
        std::vector<win::Handle> expected;
    };
    // A number is taken as a handle. A bare class matches in any case but yields only the first
    // window, so "tvxlMainForm" gives 0x10000 and not 0x10003. A trailing '*' compares the prefix
    // exactly and yields every match, so "TVXL*" misses the lower-case 0x10003.
    const Case cases[] = {
        {"0x10001", {0x10001}},
        {"65538", {0x10002}},                     // decimal handle
        {"0x20000", {}},                          // a number naming no window
        {"tvxlMainForm", {0x10000}},              // class in any case: the first
        {"$TVXLRouteWnd$*", {0x10001, 0x10002}},  // prefix: every one
        {"$tvxlroutewnd$*", {}},                  // a prefix compares exactly
        {"TVXL*", {0x10000}},
        {"*", {0x10000, 0x10001, 0x10002, 0x10003}},
        {"TVXLMain", {}},  // no prefix without '*'
    };
    for (const Case& c : cases) EXPECT_EQ(ResolveTarget(c.target, windows), c.expected) << c.target;
    EXPECT_EQ(ParseNumber("0x1F"), 31u);
    EXPECT_EQ(ParseNumber("4294967295"), 0xFFFFFFFFu);
    // One past the 32-bit maximum is refused, as are a bare 0x, trailing letters and a sign.
    EXPECT_FALSE(ParseNumber("4294967296"));
    EXPECT_FALSE(ParseNumber("0x"));
    EXPECT_FALSE(ParseNumber("12a"));
    EXPECT_FALSE(ParseNumber("-1"));
}

// Runs the built vxwin with args, waits up to ten seconds and returns what it printed; code, when
// given, receives the status Wait returned.
std::string RunVxwin(const std::vector<std::string>& args, int* code = nullptr) {
    std::vector<std::string> argv = {test::BinDir() + "vxwin"};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildProcess child(argv, {}, {}, true);
    int rc = child.Wait(10s);
    if (code)
        *code = rc;
    return child.Output();
}

TEST(VxwinCommand, ListPostSendAndListen) {
    test::IsolatedSystem system;
    test::ChildProcess first(
        {test::BinDir() + "vxwin", "listen", "$TVXLRouteWnd$1", "one", "--answer", "7025=7"}, {},
        {}, true);
    test::ChildProcess second(
        {test::BinDir() + "vxwin", "listen", "$TVXLRouteWnd$2", "two", "--count", "1"}, {}, {},
        true);
    // Both listeners print "ready " once their windows exist; list, post or send before that could
    // miss them.
    ASSERT_TRUE(test::WaitUntil([&] {
        return first.Output().find("ready ") != std::string::npos &&
               second.Output().find("ready ") != std::string::npos;
    }));

    std::string listing = RunVxwin({"list"});
    EXPECT_NE(listing.find("\t" + std::to_string(first.pid()) + "\t$TVXLRouteWnd$1\tone\n"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("\t" + std::to_string(second.pid()) + "\t$TVXLRouteWnd$2\ttwo\n"),
              std::string::npos);

    int code = -1;
    std::string posted = RunVxwin({"post", "$TVXLRouteWnd$*", "7032", "1971"}, &code);
    EXPECT_EQ(code, 0) << posted;
    EXPECT_EQ(second.Wait(10s), 0);  // --count 1: ends after its one message
    EXPECT_NE(second.Output().find("message=7032 wparam=1971 lparam=0 sender="), std::string::npos);
    EXPECT_NE(second.Output().find("kind=posted"), std::string::npos);

    // send prints the answer: the first listener's --answer 7025=7 gives 7, and its lParam
    // 0x0100007f is reported in decimal as 16777343.
    EXPECT_EQ(RunVxwin({"send", "$TVXLRouteWnd$1", "7025", "0", "0x0100007f"}, &code), "7\n");
    EXPECT_EQ(code, 0);
    EXPECT_NE(first.Output().find("message=7025 wparam=0 lparam=16777343"), std::string::npos)
        << first.Output();
    EXPECT_EQ(RunVxwin({"send", "$TVXLRouteWnd$1", "1"}), "0\n");

    // An unknown target and a missing message number both end with exit code 2.
    RunVxwin({"post", "nobody-has-this-class", "1"}, &code);
    EXPECT_EQ(code, 2);
    RunVxwin({"send", "$TVXLRouteWnd$1"}, &code);  // no message number
    EXPECT_EQ(code, 2);
}

}  // namespace
}  // namespace vx::vxwin
