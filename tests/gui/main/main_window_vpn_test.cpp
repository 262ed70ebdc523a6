// The main window connected in the automatic VPN mode to a real OpenVPN node on the other
// side of a namespace pair of the test: the real dialer, its progress reaching the window
// through the window station, the green lamp, the tunnel's address and interface taken
// over, the hang-up and the red lamp again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "app/acceleration_controller.h"
#include "gui/main/main_form.h"
#include "netctl/vpn_dialer.h"
#include "platform/ras/ras.h"
#include "platform/settings/profile.h"
#include "platform/winstation/winstation.h"
#include "tests/gui/support/system_window.h"
#include "tests/support/netd_service.h"
#include "tests/support/netns_pair.h"
#include "tests/support/openvpn_node.h"
#include "tests/support/pump_until.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

using test::PumpUntil;

// A real OpenVPN node across a namespace pair, a program folder for it, and this process on
// the pair's client side.
class MainWindowVpn : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = test::MissingForNamespaces({"ip", "openvpn", "openssl"});
        if (!missing.empty())
            GTEST_SKIP() << missing;
        system.emplace();
        folder.emplace();
        node.emplace(folder->path(), "gamer", "s3cret");
        ASSERT_TRUE(node->failure().empty()) << node->failure();
        netctl::SetProgramFolderForTesting(folder->path());
        inClient.emplace(node->pair().client());
        ASSERT_TRUE(inClient->ok());
    }

    std::optional<test::IsolatedSystem> system;
    std::optional<test::TempDir> folder;
    std::optional<test::OpenVpnNode> node;
    std::optional<test::NetnsScope> inClient;
};

// Connects and disconnects as the window does, on the calling thread; 0, or the step that
// failed.
int ConnectAndDisconnect(const std::string& programFolder, const std::string& settings) {
    test::SystemWindow window(programFolder, settings);
    app::AccelerationController& controller = window.controller;
    TVXLMainForm& form = window.form;
    if (!window.OpenStation())
        return 2;
    if (!window.ConnectToPairNode("测试节点", "gamer", "s3cret"))
        return 3;
    if (controller.vpnAddress().rfind("10.8.0.", 0) != 0 || controller.vpnIfIndex() == 0)
        return 4;
    if (form.pnlConnected->palette().color(QPalette::Window) != QColor(0, 255, 0))
        return 5;
    form.btnDisconnect->click();
    if (!PumpUntil([&] { return !controller.connected() && !controller.hangingUp(); }, 15s))
        return 6;
    return ras::EnumConnections().empty() ? 0 : 7;
}

// The desktop user's case: no privilege at all, a member of the service's group; the dial
// and the hang-up go through vexalon-netd. Runs before any Qt object exists in this process,
// so the user's process that the test forks starts clean.
TEST_F(MainWindowVpn, AnOrdinaryUserConnectsThroughTheNetworkService) {
    test::TestGroup group;
    ASSERT_TRUE(group.ok()) << "groupadd failed";
    const std::string socket = system->runtimeDir() + "netd.sock";
    test::NetdProcess netd(socket, netctl::PhonebookFilePath(), group.name());
    ASSERT_TRUE(netd.ready()) << netd.Output();
    setenv("VEXALON_NETD_SOCKET", socket.c_str(), 1);
    // The user reaches the station and its settings; the window records' folder is made
    // (sticky, for every user) before the user needs it.
    win::EnumWindows();
    const uid_t user = test::TestUserId();
    for (const std::string& path :
         {folder->path(), system->root(), system->runtimeDir(), system->systemDir()})
        chmod(path.c_str(), 0755);
    // The phonebook stays root's; the user's settings lie in a folder of the user's.
    test::TempDir userFolder;
    ASSERT_EQ(chown(userFolder.path().c_str(), user, group.gid()), 0);

    const int result = test::RunAsUser(user, group.gid(), [&] {
        return ConnectAndDisconnect(folder->path(), userFolder.File("Vexalon.ini"));
    });
    EXPECT_EQ(result, 0) << node->ServerLog() << netd.Output();
    EXPECT_TRUE(ras::EnumConnections().empty());
    unsetenv("VEXALON_NETD_SOCKET");
    EXPECT_EQ(netd.Stop(), 0) << netd.Output();
    netctl::SetProgramFolderForTesting("");
}

TEST_F(MainWindowVpn, AutomaticModeDialsTheNodeShowsItAndHangsUp) {
    test::SystemWindow window(folder->path(), netctl::SettingsFilePath());
    app::AccelerationController& controller = window.controller;
    TVXLMainForm& form = window.form;
    ASSERT_TRUE(window.OpenStation());
    std::vector<std::pair<std::string, uint32_t>> monitor;
    app::DestinationHooks destinations;
    destinations.startRouteMonitor = [&](const std::string& address, uint32_t ifIndex) {
        monitor.emplace_back(address, ifIndex);
    };
    controller.setDestinationHooks(destinations);
    controller.start();
    form.show();

    form.rbAuto->click();
    controller.setNodeAccount("gamer", "s3cret");
    controller.setActiveNode(app::NodeChoice{"测试节点", test::NetnsPair::kNodeAddress, 0});
    form.btnConnect->click();
    EXPECT_EQ(form.btnConnect->text(), "取消") << "the running dial can be cancelled";
    ASSERT_TRUE(PumpUntil([&] { return controller.connected(); }, 40s))
        << "no green lamp; log: " << form.lblLog->text().toStdString() << "\n"
        << node->ServerLog();
    EXPECT_EQ(profile::ReadInt(netctl::PhonebookFilePath(), "VPN", "VpnStrategy", 0), 2);
    EXPECT_EQ(controller.vpnAddress().rfind("10.8.0.", 0), 0u) << controller.vpnAddress();
    EXPECT_NE(controller.vpnIfIndex(), 0u);
    ASSERT_EQ(monitor.size(), 1u);
    EXPECT_EQ(monitor[0], std::make_pair(controller.vpnAddress(), controller.vpnIfIndex()));
    EXPECT_EQ(form.lblSpeedInfo->text(), "测试节点");
    EXPECT_FALSE(form.btnConnect->isEnabled());
    // Dial progress reached the log through the window station.
    bool sawProgress = false;
    for (int row = 0; row < form.lstLog->count(); ++row)
        sawProgress |= form.lstLog->item(row)->text() == "开始身份校验";
    EXPECT_TRUE(sawProgress);
    ASSERT_TRUE(PumpUntil([&] { return !form.lblConnTime->text().isEmpty(); }, 5s));

    form.btnDisconnect->click();
    ASSERT_TRUE(PumpUntil([&] { return !controller.connected() && !controller.hangingUp(); }, 15s));
    EXPECT_TRUE(ras::EnumConnections().empty()) << "the VPN outlived its disconnection";
    EXPECT_EQ(netctl::GetActiveConnection(), 0u);
    EXPECT_TRUE(form.btnConnect->isEnabled());
    EXPECT_TRUE(form.lblConnTime->text().isEmpty());
    netctl::SetProgramFolderForTesting("");
}

}  // namespace
}  // namespace vx
