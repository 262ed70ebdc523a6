// The program's entry as a user meets it: one instance per user (a later start brings the
// first to the front and ends with 0, "-restart" runs beside it) and "-deinstroute", which
// removes the provider and ends without opening any window.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/provider_installer_ui.h"
#include "netctl/provider_installer.h"
#include "platform/winstation/winstation.h"
#include "route/messages.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProgramTest : public ::testing::Test {
protected:
    // A program folder of the test's own: settings and logs stay in it.
    ProgramTest() {
        fs::copy_file(test::BinDir() + "Vexalon", Program());
        fs::copy_file(test::BinDir() + "vxlroute.so", folder_.File("vxlroute.so"));
        test::MarkPortable(folder_.path());
        // Sign-in looks for login servers on loopback only.
        test::WriteTextFile(folder_.File("Vexalon.ini"),
                            "[System]\nLoginServer=127.0.0.1\n[Service]\n"
                            "DefaultLoginServer=127.0.0.1\nReadmePage=http://127.0.0.1:1/\n"
                            "TestHost=127.0.0.1\n");
    }
    std::string Program() const { return folder_.File("Vexalon"); }
    test::ChildProcess Start(std::vector<std::string> args, const char* platform = "offscreen") {
        args.insert(args.begin(), Program());
        return test::ChildProcess(args, {std::string("QT_QPA_PLATFORM=") + platform}, {}, true);
    }
    std::vector<win::WindowInfo> MainWindows() const {
        std::vector<win::WindowInfo> found;
        for (const win::WindowInfo& window : win::EnumWindows()) {
            if (window.className == kMainWindowClass && !window.title.empty())
                found.push_back(window);
        }
        return found;
    }
    std::string Logs() const {
        std::string text;
        if (!fs::exists(folder_.File("Logs")))
            return text;
        for (const auto& entry : fs::directory_iterator(folder_.File("Logs")))
            text += test::ReadTextFile(entry.path().string());
        return text;
    }

    test::IsolatedSystem system_;
    test::TempDir folder_;
};

TEST_F(ProgramTest, ALaterStartBringsTheFirstToTheFrontAndEndsWithZero) {
    test::ChildProcess first = Start({});
    ASSERT_TRUE(test::WaitUntil([&] { return MainWindows().size() == 1; }, 20s))
        << "the first start shows no main window";
    EXPECT_EQ(MainWindows()[0].title, "VX网游加速器0.1.0.4");
    EXPECT_EQ(MainWindows()[0].processId, static_cast<uint32_t>(first.pid()));

    // Another process's destination report is answered by the window while sign-in runs.
    test::ChildProcess report({test::BinDir() + "vxwin", "send", "TVXLMainForm", "7025", "0",
                               "167772161", "--timeout", "4000"},
                              {}, {}, true);
    EXPECT_EQ(report.Wait(20s), 0) << report.Output();
    EXPECT_EQ(report.Output(), "0\n");

    test::ChildProcess second = Start({});
    EXPECT_EQ(second.Wait(20s), 0) << second.Output();
    EXPECT_TRUE(test::WaitUntil(
        [&] { return Logs().find("a later start asks for the window") != std::string::npos; }, 10s))
        << Logs();
    EXPECT_EQ(MainWindows().size(), 1u) << "the later start opened no window";

    // After an update the new program starts while the old one still ends: it waits for the
    // old one's hold on the system folder, then opens its window.
    test::ChildProcess restarted = Start({"-RESTART"});
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(MainWindows().size(), 1u) << "two main programs on one system folder";
    first.Kill(15);
    EXPECT_GE(first.Wait(20s), 0);
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            const auto windows = MainWindows();
            return windows.size() == 1 &&
                   windows[0].processId == static_cast<uint32_t>(restarted.pid());
        },
        20s))
        << restarted.Output();
    restarted.Kill(15);
}

TEST_F(ProgramTest, DeinstrouteRemovesTheProviderAndOpensNoWindow) {
    ASSERT_EQ(app::InstallProviderUI(false, folder_.path()), 0);
    ASSERT_TRUE(netctl::IsProviderInstalled(netctl::LayeredProviderId,
                                            folder_.File(netctl::kProviderFileName)));
    // No display platform at all: a program that tried to open a window would fail here.
    test::ChildProcess removal = Start({"-DeInstRoute"}, "no-such-platform");
    EXPECT_EQ(removal.Wait(20s), 0) << removal.Output();
    EXPECT_FALSE(netctl::IsProviderInstalled(netctl::LayeredProviderId,
                                             folder_.File(netctl::kProviderFileName)));
    EXPECT_TRUE(MainWindows().empty());

    // Nothing left to remove is no failure either; a running instance is no obstacle.
    test::ChildProcess again = Start({"-deinstroute"}, "no-such-platform");
    EXPECT_EQ(again.Wait(20s), 0) << again.Output();
}

}  // namespace
}  // namespace vx
