// Our provider installed into a catalogue that already holds another layered provider (the
// tracing test provider, under identifiers of its own): real programs under the socket
// layer, routed and not, must keep every socket, with their calls carried through both
// providers; removal must leave the other provider's chains as they were; a second
// installation changes nothing. Servers live on 127.0.0.3.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/provider_installer_ui.h"
#include "netctl/provider_installer.h"
#include "platform/catalogue/catalogue.h"
#include "route/route_registration.h"
#include "tests/support/child_process.h"
#include "tests/support/log_lines.h"
#include "tests/support/loopback_node.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// The servers listen here, and route_client gets the same address as the target of its connect and
// sendto runs.
constexpr const char* kServerIp = "127.0.0.3";
// The other provider's two identifiers; the chain entries it lays over the base ones carry
// kForeignChains, which is what entry 0's ProviderId is checked against when that provider sits on
// top.
constexpr ProviderGuid kForeignLayered = {0x7A0C2E51, 0x13B4, 0x4C9D, {1, 3, 5, 7, 9, 11, 13, 15}};
constexpr ProviderGuid kForeignChains = {0x7A0C2E52, 0x13B4, 0x4C9D, {1, 3, 5, 7, 9, 11, 13, 15}};

// The catalogue file's raw text, so that "nothing changed" can be checked byte for byte.
std::string CatalogueBytes() {
    return test::ReadTextFile(catalogue::CatalogueFile());
}

class ForeignProviderTest : public ::testing::Test {
protected:
    // Only the game folder is registered through CreateRouteImpl, so its copy of route_client is
    // the routed program and the other folder's copy is not. Our library goes into the portable
    // app folder, from which InstallOurs installs it.
    void SetUp() override {
        fs::create_directories(appDir_);
        fs::create_directories(gameDir_);
        fs::create_directories(otherDir_);
        fs::copy_file(test::BinDir() + "vxlroute.so", appDir_ + "vxlroute.so");
        test::MarkPortable(appDir_);
        fs::copy_file(test::BinDir() + "route_client", gameDir_ + "route_client");
        fs::copy_file(test::BinDir() + "route_client", otherDir_ + "route_client");
        ASSERT_TRUE(CreateRouteImpl(gameDir_.c_str()));
        // The other provider was there first, with chains over every base entry.
        ASSERT_EQ(netctl::InstallProvider(kForeignLayered, kForeignChains,
                                          test::BinDir() + "vxtestprovider.so", "Foreign"),
                  0);
        // The snapshot is taken after the other provider is in and before ours, so it is the state
        // a removal of ours must bring back.
        foreignCatalogue_ = CatalogueBytes();
    }

    // The first call returns 0; a call while ours is already in returns
    // netctl::kProviderAlreadyInstalled.
    int InstallOurs() { return app::InstallProviderUI(false, appDir_); }

    struct Run {
        int code;
        std::string output;
        std::string pid;
    };
    // Runs route_client from `folder` under the layer to its end.
    Run RunClient(const std::string& folder, const std::vector<std::string>& args) {
        // vexalon-run starts route_client under the socket layer; the test's arguments follow the
        // program's path.
        std::vector<std::string> argv = {test::BinDir() + "vexalon-run", folder + "route_client"};
        argv.insert(argv.end(), args.begin(), args.end());
        // The layer's trace is later searched for "failed"; the test provider's trace is read by
        // ForeignCallsOf.
        test::ChildProcess child(argv,
                                 {"VEXALON_SOCKET_TRACE=" + layerTrace_,
                                  "VEXALON_TEST_PROVIDER_TRACE=" + providerTrace_},
                                 {}, true);
        const int code = child.Wait(std::chrono::seconds(30));
        // The pid is kept as text because the provider trace names each process by its pid in the
        // first word of a line.
        return {code, child.Output(), std::to_string(child.pid())};
    }

    // What the other provider saw a process do: "connect", "sendto", ...
    std::set<std::string> ForeignCallsOf(const std::string& pid) {
        // Both runs of both programs write to the one trace file, so only lines whose first word
        // is this pid count.
        std::set<std::string> calls;
        std::ifstream in(providerTrace_);
        std::string who, what, rest;
        // Each line is read as pid, call name, then the rest of the line; getline drops that rest
        // so the next read starts on a new line. The loop ends at the first line where any of
        // these reads fails.
        while (in >> who >> what && std::getline(in, rest)) {
            if (who == pid)
                calls.insert(what);
        }
        return calls;
    }

    // The log is removed before each program's runs, so it holds only that program's two runs.
    std::vector<std::string> OurLog() {
        return test::LogMessages(test::ReadTextFile(appDir_ + "Logs/route_client_vxlroute.log"));
    }

    // Both kinds of program keep their TCP and UDP sockets, and their calls pass through
    // the other provider below ours.
    void ExpectProgramsKeepTheirSockets(bool oursInstalled) {
        // One server serves both programs; its port is passed as text on each client's command
        // line.
        test::GreetingEchoServer server(kServerIp, "HELLO");
        const std::string port = std::to_string(server.port());
        const struct {
            const char* name;
            std::string folder;
            bool routed;
        } programs[] = {{"routed", gameDir_, true}, {"not routed", otherDir_, false}};
        for (const auto& program : programs) {
            SCOPED_TRACE(program.name);
            fs::remove(appDir_ + "Logs/route_client_vxlroute.log");
            const Run tcp = RunClient(program.folder, {"connect", kServerIp, port, "echo"});
            EXPECT_EQ(tcp.code, 0) << tcp.output;
            EXPECT_EQ(tcp.output, "ok\n");
            EXPECT_TRUE(ForeignCallsOf(tcp.pid).count("connect"))
                << test::ReadTextFile(providerTrace_);
            const Run udp = RunClient(program.folder, {"sendto", kServerIp, port});
            EXPECT_EQ(udp.code, 0) << udp.output;
            EXPECT_TRUE(ForeignCallsOf(udp.pid).count("sendto"));

            const auto log = OurLog();
            // A NextLib line naming the test provider shows our layer handing calls on to the
            // other provider. When ours is not installed, no such line may appear.
            const bool chainedToForeign =
                std::count(log.begin(), log.end(),
                           "NextLib=" + test::BinDir() + "vxtestprovider.so") > 0;
            EXPECT_EQ(chainedToForeign, oursInstalled) << ::testing::PrintToString(log);
            // Only the registered program, and only with ours installed, may log StartRoute. For
            // example, the removal tests pass false, so both programs must log neither line.
            const bool hooked = std::count(log.begin(), log.end(), "StartRoute") > 0;
            EXPECT_EQ(hooked, oursInstalled && program.routed) << ::testing::PrintToString(log);
        }
        // The layer trace collects the runs of both programs, so one failure in any run fails this
        // check.
        EXPECT_EQ(test::ReadTextFile(layerTrace_).find("failed"), std::string::npos)
            << test::ReadTextFile(layerTrace_);
    }

    test::IsolatedSystem system_;
    std::string appDir_ = system_.root() + "app/";
    std::string gameDir_ = system_.root() + "game/";
    std::string otherDir_ = system_.root() + "other/";
    std::string layerTrace_ = system_.root() + "layer.trace";
    std::string providerTrace_ = system_.root() + "provider.trace";
    std::string foreignCatalogue_;
};

TEST_F(ForeignProviderTest, OurChainOverAnotherLayeredProviderKeepsEveryProgramsSockets) {
    ASSERT_EQ(InstallOurs(), 0);
    const auto entries = catalogue::Load().value().entries;
    ASSERT_FALSE(entries.empty());
    // Our chain entry comes first in the catalogue, so ours is the top layer.
    ASSERT_TRUE(entries[0].ProviderId == netctl::ChainProviderId);
    ASSERT_EQ(entries[0].ProtocolChain.ChainLen, 3) << "ours, the other provider, the base";
    ExpectProgramsKeepTheirSockets(true);
}

TEST_F(ForeignProviderTest, InstallingTwiceChangesNothingAndProgramsStillRun) {
    ASSERT_EQ(InstallOurs(), 0);
    // Taken after the first installation, so the second one must leave the file exactly as it was.
    const std::string installed = CatalogueBytes();
    EXPECT_EQ(InstallOurs(), netctl::kProviderAlreadyInstalled);
    EXPECT_EQ(CatalogueBytes(), installed);
    // Ours still counts as installed, with the library in the app folder.
    EXPECT_TRUE(netctl::IsProviderInstalled(netctl::LayeredProviderId,
                                            appDir_ + netctl::kProviderFileName));
    ExpectProgramsKeepTheirSockets(true);
}

TEST_F(ForeignProviderTest, RemovalLeavesTheOtherProvidersChainsAsTheyWere) {
    // The console remover always runs; the full program runs as a second remover only when the
    // build defines VEXALON_TEST_WITH_PROGRAM.
    std::vector<std::vector<std::string>> removers = {
        {test::BinDir() + "vexalon-console", "-deinstroute"}};
#ifdef VEXALON_TEST_WITH_PROGRAM
    removers.push_back({test::BinDir() + "Vexalon", "-deinstroute"});
#endif
    for (const auto& remover : removers) {
        SCOPED_TRACE(remover[0]);
        // Ours goes in again on each pass because the previous remover took it out. The inequality
        // below shows the installation really changed the catalogue, so a match after removal
        // means something.
        ASSERT_EQ(InstallOurs(), 0);
        ASSERT_NE(CatalogueBytes(), foreignCatalogue_);
        test::ChildProcess removal(remover, {}, {}, true);
        EXPECT_EQ(removal.Wait(std::chrono::seconds(30)), 0) << removal.Output();
        // The other provider's entries, ids and order are what they were before ours came;
        // only the catalogue's next id has moved on.
        const auto after = catalogue::Load().value();
        const auto before = catalogue::Parse(foreignCatalogue_).value();
        ASSERT_EQ(after.entries.size(), before.entries.size());
        for (size_t i = 0; i < after.entries.size(); ++i) {
            // Comparing the whole entry as bytes catches a change to any field, ids and chains
            // included.
            EXPECT_EQ(std::memcmp(&after.entries[i], &before.entries[i], sizeof(ProtocolEntry)), 0)
                << "entry " << i;
        }
        ASSERT_EQ(after.providers.size(), before.providers.size());
        for (size_t i = 0; i < after.providers.size(); ++i) {
            // Providers must come back in the same order with the same ids and paths.
            EXPECT_TRUE(after.providers[i].id == before.providers[i].id);
            EXPECT_EQ(after.providers[i].path, before.providers[i].path);
        }
        ExpectProgramsKeepTheirSockets(false);
    }
}

// The other way round: the other provider came after ours and layered itself over our chains.
// Taking ours out must leave its chains going on to what lay below ours.
TEST_F(ForeignProviderTest, RemovalUnderAnotherProvidersChainsKeepsThemWorking) {
    // SetUp put the other provider in first. It is taken out here so that ours goes in first and
    // the other provider then layers itself over our chains.
    ASSERT_EQ(netctl::UninstallProvider(kForeignLayered), 0);
    ASSERT_EQ(InstallOurs(), 0);
    ASSERT_EQ(netctl::InstallProvider(kForeignLayered, kForeignChains,
                                      test::BinDir() + "vxtestprovider.so", "Foreign"),
              0);
    const auto over = catalogue::Load().value().entries;
    ASSERT_TRUE(over[0].ProviderId == kForeignChains);
    ASSERT_EQ(over[0].ProtocolChain.ChainLen, 3) << "the other provider, ours, the base";

    test::ChildProcess removal({test::BinDir() + "vexalon-console", "-deinstroute"}, {}, {}, true);
    EXPECT_EQ(removal.Wait(std::chrono::seconds(30)), 0) << removal.Output();
    const auto after = catalogue::Load().value().entries;
    ASSERT_TRUE(after[0].ProviderId == kForeignChains);
    // The other provider's entry keeps its id: it is edited, not removed and added again.
    EXPECT_EQ(after[0].dwCatalogEntryId, over[0].dwCatalogEntryId);
    // Its chain goes from [other, ours, base] to [other, base]: the length drops from 3 to 2, and
    // the base moves from index 2 to index 1.
    EXPECT_EQ(after[0].ProtocolChain.ChainLen, 2);
    EXPECT_EQ(after[0].ProtocolChain.ChainEntries[1], over[0].ProtocolChain.ChainEntries[2]);
    ExpectProgramsKeepTheirSockets(false);
}

}  // namespace
}  // namespace vx
