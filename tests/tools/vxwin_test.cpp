#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"
#include "tools/vxwin/printable_text.h"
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
    EXPECT_FALSE(ParseNumber("4294967296"));
    EXPECT_FALSE(ParseNumber("0x"));
    EXPECT_FALSE(ParseNumber("12a"));
    EXPECT_FALSE(ParseNumber("-1"));
}

// Titles and class names are anyone's choice; what reaches the terminal is inert text on
// one line, and printable text (UTF-8 included) stays as it was.
TEST(VxwinText, EscapesWhatATerminalWouldObey) {
    struct Case {
        std::string raw;
        std::string shown;
    };
    const Case cases[] = {
        {"Vexalon", "Vexalon"},
        {"", ""},
        {"a\\tb", "a\\\\tb"},                                   // a backslash is doubled
        {"two\tcolumns\nlines\r", "two\\tcolumns\\nlines\\r"},  // kept readable
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},             // retitles the terminal if raw
        {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},                       // clears the screen if raw
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\xc2\x9b"
         "31m",
         "\\xc2\\x9b31m"},  // C1 CSI in UTF-8 form
        {"\x9b"
         "31m",
         "\\x9b31m"},  // C1 CSI as a lone byte
        {"\xe6\xb8\xb8\xe6\x88\x8f \xc3\xa9", "\xe6\xb8\xb8\xe6\x88\x8f \xc3\xa9"},  // kept
        {"\xf0\x9f\x8e\xae", "\xf0\x9f\x8e\xae"},      // four-byte sequence kept
        {"\xc0\x8a", "\\xc0\\x8a"},                    // overlong line feed
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // surrogate
        {"\xe6\xb8", "\\xe6\\xb8"},                    // cut short at the end
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
    };
    for (const Case& c : cases) EXPECT_EQ(PrintableText(c.raw), c.shown) << c.shown;
}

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

    EXPECT_EQ(RunVxwin({"send", "$TVXLRouteWnd$1", "7025", "0", "0x0100007f"}, &code), "7\n");
    EXPECT_EQ(code, 0);
    EXPECT_NE(first.Output().find("message=7025 wparam=0 lparam=16777343"), std::string::npos)
        << first.Output();
    EXPECT_EQ(RunVxwin({"send", "$TVXLRouteWnd$1", "1"}), "0\n");

    RunVxwin({"post", "nobody-has-this-class", "1"}, &code);
    EXPECT_EQ(code, 2);
    RunVxwin({"send", "$TVXLRouteWnd$1"}, &code);  // no message number
    EXPECT_EQ(code, 2);
}

// A title made to steer the terminal is listed as inert text on its own line.
TEST(VxwinCommand, ListEscapesHostileTitles) {
    test::IsolatedSystem system;
    const std::string title = "game\x1b]0;owned\x07\tfake\tcolumns\nfake line";
    test::ChildProcess window({test::BinDir() + "vxwin", "listen", "TVXLEscape", title}, {}, {},
                              true);
    ASSERT_TRUE(
        test::WaitUntil([&] { return window.Output().find("ready ") != std::string::npos; }));
    const std::string listing = RunVxwin({"list"});
    EXPECT_NE(listing.find("\t" + std::to_string(window.pid()) +
                           "\tTVXLEscape\tgame\\x1b]0;owned\\x07\\tfake\\tcolumns\\nfake line\n"),
              std::string::npos)
        << listing;
    EXPECT_EQ(listing.find('\x1b'), std::string::npos);
    EXPECT_EQ(listing.find("\nfake line"), std::string::npos);
}

// The window station drops a post from another account unread and never answers a post,
// so vxwin must tell from the owner: a refused target is reported and fails the command,
// while the others in the same post are delivered.
TEST(VxwinCommand, PostReportsWindowsThatRefuseTheSender) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a window as another user";
    test::IsolatedSystem system;
    // The test's folders are private by default; the other account must reach them.
    ASSERT_EQ(chmod(system.root().c_str(), 0755), 0);
    ASSERT_EQ(chmod(system.runtimeDir().c_str(), 0755), 0);
    const auto asNobody = [](std::vector<std::string> argv) {
        argv.insert(argv.begin(),
                    {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        return argv;
    };
    const std::string vxwin = test::BinDir() + "vxwin";
    // One after the other, so that root's window comes first in the listing.
    test::ChildProcess rootWindow({vxwin, "listen", "$TVXLUsers$root", "root's"}, {}, {}, true);
    ASSERT_TRUE(test::WaitUntil([&] {
        return rootWindow.Output().find("ready ") != std::string::npos;
    })) << rootWindow.Output();
    test::ChildProcess nobodyWindow(asNobody({vxwin, "listen", "$TVXLUsers$nobody", "nobody's"}),
                                    {}, {}, true);
    ASSERT_TRUE(test::WaitUntil([&] {
        return nobodyWindow.Output().find("ready ") != std::string::npos;
    })) << nobodyWindow.Output();

    struct Case {
        bool fromNobody;
        std::string message;
        int expectedCode;
        std::vector<std::string> expectedLines;  // in order
    };
    const Case cases[] = {
        {true, "7032", 1, {" refused: ", " posted\n"}},
        // Root's programs give nothing to another account's windows either.
        {false, "7033", 1, {" posted\n", " refused: "}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {vxwin, "post", "$TVXLUsers$*", c.message};
        if (c.fromNobody)
            argv = asNobody(argv);
        test::ChildProcess post(argv, {}, {}, true);
        EXPECT_EQ(post.Wait(std::chrono::seconds(10)), c.expectedCode) << post.Output();
        const std::string output = post.Output();
        size_t at = 0;
        for (const auto& line : c.expectedLines) {
            at = output.find(line, at);
            ASSERT_NE(at, std::string::npos) << c.message << ": " << output;
            ++at;
        }
    }
    ASSERT_TRUE(test::WaitUntil([&] {
        return nobodyWindow.Output().find("message=7032") != std::string::npos;
    })) << nobodyWindow.Output();
    ASSERT_TRUE(test::WaitUntil([&] {
        return rootWindow.Output().find("message=7033") != std::string::npos;
    })) << rootWindow.Output();
    // Nothing of the refused posts was sent: the receivers saw neither them nor a refusal.
    EXPECT_EQ(rootWindow.Output().find("7032"), std::string::npos) << rootWindow.Output();
    EXPECT_EQ(nobodyWindow.Output().find("7033"), std::string::npos) << nobodyWindow.Output();
}

}  // namespace
}  // namespace vx::vxwin
