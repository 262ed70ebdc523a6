// Real, unmodified programs under the socket layer: with the base catalogue, with a
// layered provider installed (a tracing test provider that chains down to the base), with
// a provider that cannot start, and with a damaged catalogue. Their output must be what
// they print without the layer. Everything stays on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "netctl/provider_installer.h"
#include "platform/catalogue.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

using namespace vx;

namespace {

struct ProgramRun {
    int exitCode;
    std::string output;
    pid_t pid;
};

ProgramRun RunProgram(const std::vector<std::string>& argv,
                      const std::vector<std::string>& env = {}) {
    test::ChildProcess child(argv, env, {}, true);
    const int code = child.Wait(std::chrono::seconds(90));
    return {code, child.Output(), child.pid()};
}

std::string Python() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

std::string Script(const std::string& name) {
    return test::SourceDir() + "tests/integration/socketlayer/" + name;
}

// Lines of a trace file: "<pid> <what> ...".
std::vector<std::pair<std::string, std::string>> TraceLines(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> lines;
    std::ifstream in(path);
    std::string pid, rest;
    while (in >> pid && std::getline(in, rest)) lines.emplace_back(pid, rest.substr(1));
    return lines;
}

std::set<std::string> PidsWith(const std::string& path, const std::string& call) {
    std::set<std::string> pids;
    for (const auto& [pid, what] : TraceLines(path)) {
        if (what.rfind(call + " ", 0) == 0)
            pids.insert(pid);
    }
    return pids;
}

class SocketLayerProgramsTest : public ::testing::Test {
protected:
    std::vector<std::string> Layered() const {
        return {"LD_PRELOAD=" + test::BinDir() + "libvxsocket.so",
                "VEXALON_SOCKET_TRACE=" + layerTrace_,
                "VEXALON_TEST_PROVIDER_TRACE=" + providerTrace_};
    }
    void InstallTestProvider() {
        ASSERT_EQ(InstallProvider(LayeredProviderId, ChainProviderId,
                                  test::BinDir() + "vxtestprovider.so", kProviderName),
                  0);
    }
    // Runs the program bare, under the base catalogue and with the test provider
    // installed; all three must print the same and succeed. Answers the process id of the
    // run with the provider.
    pid_t ExpectSameInEveryCatalogue(const std::vector<std::string>& argv) {
        const ProgramRun bare = RunProgram(argv);
        EXPECT_EQ(bare.exitCode, 0) << bare.output;
        const ProgramRun base = RunProgram(argv, Layered());
        EXPECT_EQ(base.exitCode, 0) << base.output;
        EXPECT_EQ(base.output, bare.output);
        EXPECT_EQ(access(providerTrace_.c_str(), F_OK), -1) << "no provider is installed yet";
        InstallTestProvider();
        const ProgramRun chained = RunProgram(argv, Layered());
        EXPECT_EQ(chained.exitCode, 0) << chained.output;
        EXPECT_EQ(chained.output, bare.output);
        return chained.pid;
    }

    test::IsolatedSystem system_;
    std::string layerTrace_ = system_.root() + "layer.trace";
    std::string providerTrace_ = system_.root() + "provider.trace";
};

// A loopback HTTP server run without the layer, serving one file.
class HttpServer {
public:
    explicit HttpServer(const std::string& folder)
        : process_({Python(), "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                    folder},
                   {}, {}, true) {
        test::WaitUntil([&] { return process_.Output().find(" port ") != std::string::npos; },
                        std::chrono::seconds(20));
        std::istringstream words(process_.Output().substr(process_.Output().find(" port ") + 6));
        words >> port_;
    }
    int port() const { return port_; }

private:
    test::ChildProcess process_;
    int port_ = 0;
};

TEST_F(SocketLayerProgramsTest, CurlFetchesTheSameFileThroughEveryCatalogue) {
    test::TempDir site;
    std::string body;
    for (int i = 0; i < 20000; ++i) body += "line " + std::to_string(i) + "\n";
    test::WriteTextFile(site.File("page.txt"), body);
    HttpServer server(site.path());
    ASSERT_GT(server.port(), 0);
    const std::vector<std::string> curl = {
        "curl", "-sS", "--max-time", "30",
        "http://127.0.0.1:" + std::to_string(server.port()) + "/page.txt"};
    ExpectSameInEveryCatalogue(curl);
    EXPECT_EQ(RunProgram(curl).output, body);
    // curl's connect and data went through the installed provider.
    for (const char* call : {"connect", "send", "recv", "close"}) {
        EXPECT_EQ(PidsWith(providerTrace_, call).size(), 1u) << call;
    }
}

TEST_F(SocketLayerProgramsTest, PythonClientAndServerExchangeTcpAndUdp) {
    ExpectSameInEveryCatalogue({Python(), Script("tcp_udp_exchange.py")});
    EXPECT_NE(RunProgram({Python(), Script("tcp_udp_exchange.py")}).output.find("done\n"),
              std::string::npos);
    // Both processes used the chain, for both protocols.
    EXPECT_EQ(PidsWith(providerTrace_, "recvfrom").size(), 2u);
    EXPECT_EQ(PidsWith(providerTrace_, "sendto").size(), 2u);
    EXPECT_EQ(PidsWith(providerTrace_, "shutdown").size(), 1u);
}

TEST_F(SocketLayerProgramsTest, ThreadedClientThatForksAndExecsKeepsItsStreams) {
    const std::string client = test::BinDir() + "socketlayer_fork_client";
    const std::string parent = std::to_string(ExpectSameInEveryCatalogue({client}));
    const auto senders = PidsWith(providerTrace_, "send");
    ASSERT_EQ(senders.size(), 2u);
    ASSERT_EQ(senders.count(parent), 1u);
    const std::string child = *senders.begin() == parent ? *senders.rbegin() : *senders.begin();
    // The forked child sent on the socket it inherited, through the table it inherited;
    // the program it execed into started the provider anew and sent on a new connection.
    // (The socket inherited across exec is a plain descriptor to the new program.)
    int childSends = 0, childStartups = 0, parentStartups = 0;
    for (const auto& [pid, what] : TraceLines(providerTrace_)) {
        childSends += pid == child && what.rfind("send ", 0) == 0;
        childStartups += pid == child && what.rfind("startup ", 0) == 0;
        parentStartups += pid == parent && what.rfind("startup ", 0) == 0;
    }
    EXPECT_EQ(childSends, 2);
    EXPECT_EQ(childStartups, 1);
    EXPECT_EQ(parentStartups, 1);  // once per entry, however many threads
}

TEST_F(SocketLayerProgramsTest, ProviderThatCannotStartFailsOnlyTheSocket) {
    InstallTestProvider();
    const std::string program = R"(
import errno, socket
try:
    socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    print("socket created")
except OSError as e:
    print("socket failed:", errno.errorcode[e.errno])
a, b = socket.socketpair()
a.sendall(b"unix sockets still work")
print(b.recv(100).decode())
print("still running")
)";
    std::vector<std::string> env = Layered();
    env.push_back("VEXALON_TEST_PROVIDER_FAIL=1");
    const ProgramRun run = RunProgram({Python(), "-c", program}, env);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "socket failed: ENETDOWN\nunix sockets still work\nstill running\n");
    EXPECT_NE(test::ReadTextFile(layerTrace_).find("failed with 10091"), std::string::npos);
}

TEST_F(SocketLayerProgramsTest, DamagedCatalogueLeavesOnlyTheBaseEntries) {
    test::TempDir site;
    test::WriteTextFile(site.File("page.txt"), "served\n");
    HttpServer server(site.path());
    const std::vector<std::string> curl = {
        "curl", "-sS", "--max-time", "30",
        "http://127.0.0.1:" + std::to_string(server.port()) + "/page.txt"};
    InstallTestProvider();
    const std::string good = test::ReadTextFile(catalogue::CatalogueFile());
    const std::vector<std::pair<const char*, std::string>> damage = {
        {"cut off half-way", good.substr(0, good.size() / 2)},
        {"filled with garbage", std::string(good.size(), '\x7f')},
    };
    for (const auto& [what, bytes] : damage) {
        test::WriteTextFile(catalogue::CatalogueFile(), bytes);
        unlink(layerTrace_.c_str());
        const ProgramRun run = RunProgram(curl, Layered());
        EXPECT_EQ(run.exitCode, 0) << what << ": " << run.output;
        EXPECT_EQ(run.output, "served\n") << what;
        EXPECT_EQ(access(providerTrace_.c_str(), F_OK), -1)
            << what << ": the provider must not load";
        EXPECT_NE(test::ReadTextFile(layerTrace_).find("base entries only"), std::string::npos)
            << what;
        // The installer refuses to build on it.
        EXPECT_NE(
            InstallProvider(LayeredProviderId, ChainProviderId, "/x/vxlroute.so", kProviderName),
            0);
        EXPECT_EQ(test::ReadTextFile(catalogue::CatalogueFile()), bytes) << what;
    }
}

}  // namespace
