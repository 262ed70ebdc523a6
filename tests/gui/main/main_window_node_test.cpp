// The main window connected for real: the node's SOCKS5 server (microsocks) and a game
// server in a network namespace of the test, the real proxy test and registration, the
// window found through the window station by a routed program, whose destination the
// window answers and whose connection then runs through the node. Saves a picture of the
// connected window when VEXALON_SCREENSHOT names a file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>

#include "app/acceleration_controller.h"
#include "app/station_pump.h"
#include "app/system_connection_backend.h"
#include "gui/main/main_form.h"
#include "route/proxy.h"
#include "route/route_registration.h"
#include "tests/gui/support/form_application.h"
#include "tests/integration/routed_process_setup.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_node.h"
#include "tests/support/private_network.h"
#include "tests/support/pump_until.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::PumpUntil;

QColor LampColour(const QFrame* lamp) {
    return lamp->palette().color(QPalette::Window);
}

// The node's SOCKS5 server in a private network, and a portable program folder holding
// the provider.
class MainWindowNode : public ::testing::Test {
protected:
    void SetUp() override {
        network.emplace();
        if (!network->ready())
            GTEST_SKIP() << network->problem();
        system.emplace();
        node.emplace(test::kPrivateNodeIp, "gamer", "s3cret");
        ASSERT_TRUE(node->ready());
        appDir = system->root() + "app/";
        fs::create_directories(appDir);
        fs::copy_file(test::BinDir() + "vxlroute.so", appDir + "vxlroute.so");
        test::MarkPortable(appDir);
    }

    std::optional<test::PrivateNetwork> network;
    std::optional<test::IsolatedSystem> system;
    std::optional<test::SocksNode> node;
    std::string appDir;
};

TEST_F(MainWindowNode, ProxyModeConnectsCarriesARoutedProgramAndDisconnects) {
    test::PageServer server(test::kPrivateServerIp, "page of the game server");

    // A game folder with its own curl, routed by its folder; the program's folder holds the
    // provider, which connecting installs.
    const std::string gameDir = system->root() + "game/";
    fs::create_directories(gameDir);
    fs::copy_file("/usr/bin/curl", gameDir + "curl");
    ASSERT_TRUE(CreateRouteImpl(gameDir.c_str()));

    test::FormApplication();
    app::SystemConnectionBackend backend(appDir);
    test::TempDir settings;
    app::AccelerationController controller(backend, settings.File("Vexalon.ini"));
    TVXLMainForm form(controller);
    app::StationPump pump;
    ASSERT_TRUE(pump.active());
    ASSERT_TRUE(controller.createStationWindow(TVXLMainForm::Caption().toStdString()));
    std::vector<uint32_t> asked;
    app::DestinationHooks destinations;
    destinations.addDestination = [&](uint32_t address) {
        asked.push_back(address);
        return 0u;  // not routed by the main program: the provider tunnels it
    };
    controller.setDestinationHooks(destinations);
    controller.start();
    form.show();
    form.ShowAccount("gamer", "10.93.0.1 其他");

    controller.setNodeAccount(node->user(), node->password());
    controller.setNetMode(app::kModeProxy);
    controller.setActiveNode(app::NodeChoice{"上海电信一区", node->ip(), node->port()});
    form.btnConnect->click();
    ASSERT_TRUE(PumpUntil([&] { return controller.connected(); })) << "no green lamp";
    EXPECT_EQ(backend.IsProviderInstalled(), true) << "connecting installs the provider";
    EXPECT_EQ(LampColour(form.pnlConnected), QColor(0, 255, 0));
    EXPECT_TRUE(HasProxy());

    // The routed program asks the window about its server, then goes through the node.
    auto curl = std::async(std::launch::async, [&] {
        test::ChildProcess child({test::BinDir() + "vexalon-run", gameDir + "curl", "-s", "-S",
                                  "-m", "10", server.url()},
                                 {}, {}, true);
        const int code = child.Wait(30s);
        return std::make_pair(code, child.Output());
    });
    ASSERT_TRUE(PumpUntil([&] { return curl.wait_for(0s) == std::future_status::ready; }, 40s));
    const auto [code, output] = curl.get();
    ASSERT_EQ(code, 0) << output << node->Log();
    EXPECT_EQ(output, "page of the game server");
    EXPECT_EQ(asked, std::vector<uint32_t>{server.address()}) << "answered by the window";
    EXPECT_NE(node->Log().find(test::kPrivateServerIp), std::string::npos) << node->Log();
    // Byte counts are posted as the program ends; the next ticks show them.
    ASSERT_TRUE(PumpUntil([&] { return form.lblBytesRecv->text().toULongLong() > 0; }))
        << "no traffic shown";
    EXPECT_GE(controller.sessionTotals().bytesReceived, 23u);

    if (const char* picture = std::getenv("VEXALON_SCREENSHOT"); picture != nullptr && *picture) {
        EXPECT_TRUE(form.grab().save(QString::fromLocal8Bit(picture)));
    }

    form.btnDisconnect->click();
    ASSERT_TRUE(PumpUntil([&] { return !controller.connected(); })) << "still connected";
    EXPECT_FALSE(HasProxy()) << "the registration is withdrawn";
    EXPECT_EQ(LampColour(form.pnlDisconnected), QColor(Qt::red));
    EXPECT_TRUE(form.btnConnect->isEnabled());
    ReleaseRouteImpl();
}

// A node that refuses the account: the attempt ends with the node's answer in the log and
// the red lamp, and nothing is registered for the provider.
TEST_F(MainWindowNode, ARefusedAccountEndsTheAttempt) {
    test::FormApplication();
    app::SystemConnectionBackend backend(appDir);
    test::TempDir settings;
    app::AccelerationController controller(backend, settings.File("Vexalon.ini"));
    TVXLMainForm form(controller);
    app::StationPump pump;
    ASSERT_TRUE(controller.createStationWindow(TVXLMainForm::Caption().toStdString()));
    controller.start();
    controller.setNodeAccount(node->user(), "wrong");
    controller.setNetMode(app::kModeProxy);
    controller.setActiveNode(app::NodeChoice{"n", node->ip(), node->port()});
    form.btnConnect->click();
    EXPECT_FALSE(controller.connecting());
    ASSERT_TRUE(PumpUntil([&] { return form.lblLog->text().startsWith("691: "); }, 5s))
        << form.lblLog->text().toStdString();
    EXPECT_FALSE(HasProxy());
    EXPECT_EQ(LampColour(form.pnlDisconnected), QColor(Qt::red));
    EXPECT_EQ(form.btnConnect->text(), "连接节点");
    EXPECT_TRUE(form.btnConnect->isEnabled());
}

}  // namespace
}  // namespace vx
