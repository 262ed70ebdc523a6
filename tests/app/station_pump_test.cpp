#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "app/station_pump.h"
#include "platform/winstation/winstation.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

namespace vx::app {
namespace {

using namespace std::chrono_literals;

struct Received {
    uint32_t message;
    uint32_t wParam;
};
std::vector<Received> g_received;

uint32_t RecordingProc(win::Handle, uint32_t message, uint32_t wParam, uint32_t) {
    g_received.push_back({message, wParam});
    return message == 7025 ? wParam + 1 : 0;
}

std::string Hex(win::Handle handle) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", handle);
    return text;
}

// Runs vxwin with the given arguments on another thread, so that the GUI thread stays free
// to pump while a send waits for its answer.
std::future<std::string> VxwinLater(std::vector<std::string> args) {
    return std::async(std::launch::async, [args = std::move(args)] {
        std::vector<std::string> argv = {test::BinDir() + "vxwin"};
        argv.insert(argv.end(), args.begin(), args.end());
        test::ChildProcess child(argv, {}, {}, true);
        child.Wait(15s);
        return child.Output();
    });
}

// Another process's posts and sends reach the window procedure on the thread that runs the
// Qt loop, sends are answered by it, and a posted quit ends the loop with its code.
TEST(StationPump, DispatchesOtherProcessesMessagesInTheQtLoop) {
    test::IsolatedSystem system;
    int argc = 1;
    char name[] = "station_pump_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    ASSERT_TRUE(win::RegisterWindowClass("TPumpTestForm", RecordingProc));
    const win::Handle window = win::CreateWindow("TPumpTestForm", "pump");
    ASSERT_NE(window, 0u);
    StationPump pump;
    ASSERT_TRUE(pump.active());
    int quitCode = -1;
    QObject::connect(&pump, &StationPump::quitRequested, [&](int code) {
        quitCode = code;
        QCoreApplication::exit(code);
    });

    auto posted = VxwinLater({"post", Hex(window), "7027", "300"});
    auto sent = VxwinLater({"send", Hex(window), "7025", "41"});
    // Once both arrived the test's own thread posts the quit; a time-out ends the loop too.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (g_received.size() >= 2)
            win::PostQuitMessage(5);
    });
    poll.start(10);
    QTimer::singleShot(20s, [] { QCoreApplication::exit(99); });

    EXPECT_EQ(app.exec(), 5);
    EXPECT_EQ(quitCode, 5);
    EXPECT_NE(posted.get().find("posted"), std::string::npos);
    EXPECT_EQ(sent.get(), "42\n");
    ASSERT_EQ(g_received.size(), 2u);
    bool sawPost = false, sawSend = false;
    for (const Received& r : g_received) {
        sawPost |= r.message == 7027 && r.wParam == 300;
        sawSend |= r.message == 7025 && r.wParam == 41;
    }
    EXPECT_TRUE(sawPost);
    EXPECT_TRUE(sawSend);
    win::DestroyWindow(window);
}

}  // namespace
}  // namespace vx::app
