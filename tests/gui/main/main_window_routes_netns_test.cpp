// A routed sample game through the main window's real parts while connected to a real
// OpenVPN node on the far side of a namespace pair of the test: the game's server lies on
// the node's side, reachable both through the tunnel and over the pair's link by the
// client's default route. The game's connect is reported to the window, which registers
// the address and puts its host route on the tunnel before answering, so the game's first
// SYN leaves on the tunnel (a packet capture on the client side sees it there and nowhere
// else).
// "移除当前" on the game's row takes the route away with the monitor's next pass. Once as
// root, once as an ordinary user whose route changes go through the network service.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/if_ether.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <regex>

#include "app/acceleration_controller.h"
#include "app/program/main_window_parts.h"
#include "gui/main/main_form.h"
#include "netctl/provider_installer.h"
#include "netctl/vpn_dialer.h"
#include "platform/winstation/winstation.h"
#include "route/route_registration.h"
#include "tests/gui/support/system_window.h"
#include "tests/support/child_process.h"
#include "tests/support/netd_service.h"
#include "tests/support/netns_pair.h"
#include "tests/support/openvpn_node.h"
#include "tests/support/pump_until.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The game server's address: on the node side only, so the client side reaches it through
// the tunnel or not at all.
constexpr const char* kGameServerIp = "10.77.0.3";
constexpr const char* kGameName = "SampleGame";

using test::PumpUntil;

std::string RoutesTo(const char* address) {
    return test::ShellOutput(std::string("ip route show ") + address);
}

// Every packet of the namespace it is opened in, from then on, with the interface it
// crossed.
class PacketCapture {
public:
    struct Syn {
        int ifIndex;
        uint16_t hardware;  // ARPHRD_NONE for a tun interface
        uint8_t direction;  // PACKET_OUTGOING for what this side sends
    };

    PacketCapture() {
        // Only a socket for every protocol sees what this side sends.
        fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
        const int size = 32 << 20;
        if (fd_ >= 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    }
    ~PacketCapture() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // The TCP SYNs (without ACK) to `address` (network order) captured so far.
    std::vector<Syn> SynsTo(uint32_t address) {
        std::vector<Syn> syns;
        static uint8_t packet[65536];
        for (;;) {
            sockaddr_ll from{};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(fd_, packet, sizeof packet, 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0)
                break;
            if (from.sll_protocol != htons(ETH_P_IP) || n < 20 || (packet[0] >> 4) != 4)
                continue;
            const size_t header = static_cast<size_t>(packet[0] & 0x0F) * 4;
            uint32_t destination = 0;
            std::memcpy(&destination, packet + 16, 4);
            if (packet[9] != IPPROTO_TCP || destination != address ||
                static_cast<size_t>(n) < header + 14)
                continue;
            const uint8_t flags = packet[header + 13];
            if ((flags & 0x02) != 0 && (flags & 0x10) == 0)
                syns.push_back({from.sll_ifindex, from.sll_hatype, from.sll_pkttype});
        }
        return syns;
    }

private:
    int fd_ = -1;
};

struct Journey {
    std::string programFolder;  // the phonebook's folder
    std::string settingsFile;
    std::string gameFolder;
};

// Connects, plays the routed game, removes its row and disconnects, as a user of the window
// does; 0, or the step that failed (told on standard error).
int PlayThroughTheWindow(const Journey& journey) {
    TVXLMainForm* shown = nullptr;
    auto fail = [&shown](int step, const std::string& why) {
        std::string log;
        for (int i = 0; shown != nullptr && i < shown->lstLog->count(); ++i)
            log += shown->lstLog->item(i)->text().toStdString() + "\n";
        std::fprintf(stderr, "step %d: %s\nconnection log:\n%sroutes:\n%s", step, why.c_str(),
                     log.c_str(), test::ShellOutput("ip route show table main").c_str());
        return step;
    };
    test::SystemWindow window(journey.programFolder, journey.settingsFile);
    app::AccelerationController& controller = window.controller;
    TVXLMainForm& form = window.form;
    shown = &form;
    if (!window.OpenStation())
        return fail(1, "no station window");
    MainWindowParts parts(
        controller, form,
        MainWindowParts::Places{journey.programFolder, journey.settingsFile, RouteFileName()},
        app::SystemRouteTable(), [](const std::vector<client::NodeReportEntry>&) {});
    parts.setRunningGameName([] { return std::string(kGameName); });
    if (!window.ConnectToPairNode("测试节点", "gamer", "s3cret"))
        return fail(2, "not connected: " + form.lblLog->text().toStdString());
    char tunName[IF_NAMESIZE] = {};
    if (if_indextoname(controller.vpnIfIndex(), tunName) == nullptr)
        return fail(3, "no tunnel interface");

    auto game = std::async(std::launch::async, [&] {
        test::ChildProcess child(
            {test::BinDir() + "vexalon-run", journey.gameFolder + "samplegame"}, {},
            journey.gameFolder, true);
        const int code = child.Wait(30s);
        return std::make_pair(code, child.Output());
    });
    if (!PumpUntil([&] { return game.wait_for(0s) == std::future_status::ready; }, 40s))
        return fail(4, "the game did not end");
    const auto [code, output] = game.get();
    if (code != 0)
        return fail(5, "the game ended with " + std::to_string(code) + ": " + output +
                           "; destinations reported to the window: " +
                           std::to_string(controller.sessionTotals().destinations) + "\n" +
                           test::ReadTextFile(journey.gameFolder + "samplegame.log"));
    const std::string routed = RoutesTo(kGameServerIp);
    if (routed.find(std::string("dev ") + tunName) == std::string::npos)
        return fail(6, "no host route on the tunnel: " + routed);

    QTreeWidgetItem* row = nullptr;
    PumpUntil(
        [&] {
            const auto rows = form.lstConn->findItems(kGameName, Qt::MatchExactly);
            row = rows.isEmpty() ? nullptr : rows.first();
            return row != nullptr;
        },
        5s);
    if (row == nullptr || row->text(1) != kGameServerIp)
        return fail(7, "the game's row is missing or wrong");
    form.lstConn->setCurrentItem(row);
    const auto removed = std::chrono::steady_clock::now();
    form.btnDelteRoute->click();
    if (form.lstConn->topLevelItemCount() != 0)
        return fail(8, "the row stayed");
    if (!PumpUntil([&] { return RoutesTo(kGameServerIp).empty(); }, 5s))
        return fail(9, "the route stayed: " + RoutesTo(kGameServerIp));
    std::fprintf(stderr, "route gone %lld ms after the removal\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - removed)
                                            .count()));
    if (parts.Destinations().IsDestRegistered(app::kGameDestinations, kGameName))
        return fail(10, "still registered");

    form.btnDisconnect->click();
    if (!PumpUntil([&] { return !controller.connected() && !controller.hangingUp(); }, 15s))
        return fail(11, "not disconnected");
    return 0;
}

class MainWindowRoutesNetns : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = test::MissingForNamespaces({"ip", "openvpn", "openssl"});
        if (!missing.empty())
            GTEST_SKIP() << missing;
        system = std::make_unique<test::IsolatedSystem>();
        folder = std::make_unique<test::TempDir>();
        node = std::make_unique<test::OpenVpnNode>(folder->path(), "gamer", "s3cret");
        ASSERT_TRUE(node->failure().empty()) << node->failure();
        netctl::SetProgramFolderForTesting(folder->path());
        ASSERT_EQ(node->pair().InNode(std::string("ip addr add ") + kGameServerIp + "/32 dev lo"),
                  0);
        gameServer = test::ChildProcess(
            {"ip", "netns", "exec", node->pair().node(), test::BinDir() + "vexalon-gameserver",
             "--listen", kGameServerIp, "--port", "0"},
            {}, {}, true);
        std::smatch port;
        std::string output;
        ASSERT_TRUE(test::WaitUntil([&] {
            output = gameServer.Output();
            static const std::regex listening("listening ([0-9]+)");
            return std::regex_search(output, port, listening);
        })) << output;

        // The game in a folder of its own, routed by that folder; the provider in the
        // program's folder and in the catalogue, as connecting would install it.
        journey.gameFolder = system->root() + "game/";
        fs::create_directories(journey.gameFolder);
        fs::copy_file(test::BinDir() + "samplegame", journey.gameFolder + "samplegame");
        test::WriteTextFile(journey.gameFolder + "samplegame.cfg",
                            std::string("server=") + kGameServerIp + ":" + port[1].str() +
                                "\nrounds=2\ninterval_ms=20\n");
        ASSERT_TRUE(CreateRouteImpl(journey.gameFolder.c_str()));
        fs::copy_file(test::BinDir() + "vxlroute.so", folder->File("vxlroute.so"));
        const int installed =
            netctl::InstallProvider(netctl::LayeredProviderId, netctl::ChainProviderId,
                                    folder->File("vxlroute.so"), netctl::kProviderName);
        ASSERT_TRUE(installed == 0 || installed == netctl::kProviderAlreadyInstalled) << installed;
        journey.programFolder = folder->path();

        inClient = std::make_unique<test::NetnsScope>(node->pair().client());
        ASSERT_TRUE(inClient->ok());
        // Without its host route the game's traffic would take the default route over the
        // pair's link, where the node answers it as well: only the capture tells the two
        // apart.
        ASSERT_EQ(node->pair().InClient(std::string("ip route add default via ") +
                                        test::NetnsPair::kNodeAddress),
                  0);
        capture = std::make_unique<PacketCapture>();
        ASSERT_TRUE(capture->ok());
    }
    void TearDown() override {
        capture.reset();
        inClient.reset();
        gameServer = test::ChildProcess();
        node.reset();
        netctl::SetProgramFolderForTesting("");
        folder.reset();
        system.reset();
    }

    // The game's SYNs left on the tunnel only.
    void ExpectSynsOnTheTunnelOnly() {
        const auto syns = capture->SynsTo(inet_addr(kGameServerIp));
        ASSERT_FALSE(syns.empty()) << "no SYN to the game server was captured";
        for (const PacketCapture::Syn& syn : syns) {
            EXPECT_EQ(syn.hardware, ARPHRD_NONE) << "a SYN left on interface " << syn.ifIndex;
            EXPECT_EQ(syn.direction, PACKET_OUTGOING);
        }
    }

    std::unique_ptr<test::IsolatedSystem> system;
    std::unique_ptr<test::TempDir> folder;
    std::unique_ptr<test::OpenVpnNode> node;
    test::ChildProcess gameServer;
    std::unique_ptr<test::NetnsScope> inClient;
    std::unique_ptr<PacketCapture> capture;
    Journey journey;
};

TEST_F(MainWindowRoutesNetns, AsRootTheGamesFirstSynTakesTheTunnel) {
    test::TempDir settings;
    journey.settingsFile = settings.File("Vexalon.ini");
    EXPECT_EQ(test::RunInChild([this] { return PlayThroughTheWindow(journey); }), 0)
        << node->ServerLog();
    ExpectSynsOnTheTunnelOnly();
}

TEST_F(MainWindowRoutesNetns, AnOrdinaryUsersRoutesGoThroughTheNetworkService) {
    test::TestGroup group;
    ASSERT_TRUE(group.ok()) << "groupadd failed";
    const std::string socket = system->runtimeDir() + "netd.sock";
    test::NetdProcess netd(socket, netctl::PhonebookFilePath(), group.name());
    ASSERT_TRUE(netd.ready()) << netd.Output();
    setenv("VEXALON_NETD_SOCKET", socket.c_str(), 1);
    // As the package leaves them: the station's folders reachable by every user, the system
    // folder and its register shared by the group, the game and the settings the user's.
    win::EnumWindows();
    const uid_t user = test::TestUserId();
    ASSERT_TRUE(test::ShareWithGroup(*system, folder->path(), group.gid()));
    for (const auto& entry : fs::recursive_directory_iterator(journey.gameFolder))
        ASSERT_EQ(chown(entry.path().c_str(), user, group.gid()), 0);
    ASSERT_EQ(chown(journey.gameFolder.c_str(), user, group.gid()), 0);
    test::TempDir settings;
    ASSERT_EQ(chown(settings.path().c_str(), user, group.gid()), 0);
    journey.settingsFile = settings.File("Vexalon.ini");

    EXPECT_EQ(test::RunAsUser(user, group.gid(), [this] { return PlayThroughTheWindow(journey); }),
              0)
        << node->ServerLog() << netd.Output();
    ExpectSynsOnTheTunnelOnly();
    unsetenv("VEXALON_NETD_SOCKET");
    EXPECT_EQ(netd.Stop(), 0) << netd.Output();
}

}  // namespace
}  // namespace vx
