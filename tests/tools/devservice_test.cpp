// The development service as a user meets it: one command, real servers on the program's
// side and the node's, the game server reached only through the node, and nothing left
// once it ends, whether its program ended or it was told to stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

#include "platform/settings/profile.h"
#include "tests/support/child_process.h"
#include "tests/support/netns_pair.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

std::set<std::string> NamespacePids(const std::string& name) {
    std::set<std::string> pids;
    std::istringstream lines(test::ShellOutput("ip netns pids " + name + " 2>/dev/null"));
    for (std::string pid; std::getline(lines, pid);)
        if (!pid.empty())
            pids.insert(pid);
    return pids;
}

class DevServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = test::MissingForNamespaces({"microsocks", "openvpn", "curl"});
        if (!missing.empty())
            GTEST_SKIP() << missing;
    }
    std::string Fact(const std::string& key) {
        return profile::ReadString(folder_.File("service/service.ini"), "Service", key, "", 4096);
    }
    // Everything the service started and the namespaces it made are gone.
    void ExpectNothingLeft(const std::set<std::string>& pids, const std::string& client,
                           const std::string& node) {
        const std::string namespaces = test::ShellOutput("ip netns list");
        EXPECT_EQ(namespaces.find(client), std::string::npos) << namespaces;
        EXPECT_EQ(namespaces.find(node), std::string::npos) << namespaces;
        for (const auto& pid : pids)
            EXPECT_NE(access(("/proc/" + pid).c_str(), F_OK), 0) << "process " << pid << " left";
    }
    test::TempDir folder_;
};

TEST_F(DevServiceTest, ProgramSideReachesTheGameServerDirectlyAndThroughTheNode) {
    // What a program on the program's side sees, one line per check.
    const std::string script =
        "probe() { if bash -c \"exec 3<>/dev/tcp/$1/$2\" 2>/dev/null; then echo \"$3 open\"; "
        "else echo \"$3 closed\"; fi; }\n"
        "probe 127.0.0.1 2501 login; probe 10.231.0.2 6808 socks; probe 10.94.0.3 27015 game\n"
        "echo \"SCORE dev 5\" | curl -s --max-time 5 --socks5 vxdemo:vxdemo-pass@10.231.0.2:6808 "
        "telnet://10.94.0.3:27015\n"
        "echo \"SCORE direct 7\" | curl -s --max-time 5 telnet://10.94.0.3:27015\n"
        "echo \"wrong $(curl -s --max-time 5 --socks5 vxdemo:nope@10.231.0.2:6808 "
        "telnet://10.94.0.3:27015 </dev/null; echo $?)\"\n"
        "echo \"home $HOME\"; ls \"$PWD\"\n";
    test::ChildProcess service({test::BinDir() + "vexalon-devservice", "--folder",
                                folder_.File("service"), "--", "sh", "-c", script},
                               {}, {}, true);
    ASSERT_EQ(service.Wait(120s), 0) << service.Output();
    const std::string out = service.Output();
    for (const char* seen : {"login open", "socks open", "game open", "TOTAL dev 5",
                             "TOTAL direct 7", "account \"demo\"", "10.231.0.2:1194/udp",
                             "Login.dat", "Vexalon.ini", "VEXALON.CFG", "ca.crt"})
        EXPECT_NE(out.find(seen), std::string::npos) << seen << " missing from:\n" << out;
    // curl's own code for a refused SOCKS5 authentication is not 0.
    EXPECT_EQ(out.find("wrong 0"), std::string::npos) << out;
    EXPECT_NE(out.find("home " + folder_.File("service/home")), std::string::npos) << out;
    // The game server tells the ways apart: through the node the client is the node's side
    // itself, directly the program's side.
    const std::string clients = test::ReadTextFile(folder_.File("service/logs/gameserver.log"));
    EXPECT_NE(clients.find("client 10.94.0.3:"), std::string::npos) << clients;
    EXPECT_NE(clients.find("client 10.231.0.1:"), std::string::npos) << clients;
    const std::string client = Fact("ClientNamespace"), node = Fact("NodeNamespace");
    ASSERT_FALSE(client.empty());
    EXPECT_EQ(Fact("Vpn"), "1");
    ExpectNothingLeft({}, client, node);
}

TEST_F(DevServiceTest, StopSignalEndsEveryServerAndNamespace) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        test::ChildProcess service(
            {test::BinDir() + "vexalon-devservice", "--folder", folder_.File("service")}, {}, {},
            true);
        ASSERT_TRUE(test::WaitUntil(
            [&] { return service.Output().find("Ctrl-C stops") != std::string::npos; }, 60s))
            << service.Output();
        const std::string client = Fact("ClientNamespace"), node = Fact("NodeNamespace");
        std::set<std::string> pids = NamespacePids(client);
        pids.merge(NamespacePids(node));
        // The login server on the program's side; microsocks, the game server and OpenVPN on
        // the node's.
        EXPECT_GE(pids.size(), 4u) << test::ShellOutput("ip netns pids " + node + "; ps -ef");
        service.Kill(signal);
        EXPECT_EQ(service.Wait(60s), 0) << service.Output();
        ExpectNothingLeft(pids, client, node);
    }
}

}  // namespace
}  // namespace vx
