// Real, unmodified programs under the socket layer: with the base catalogue, with a
// layered provider installed (a tracing test provider that chains down to the base), with
// a provider that cannot start, and with a damaged catalogue. Their output must be what
// they print without the layer. Everything stays on loopback.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "netctl/provider_installer.h"
#include "platform/catalogue/catalogue.h"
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
        ASSERT_EQ(
            netctl::InstallProvider(netctl::LayeredProviderId, netctl::ChainProviderId,
                                    test::BinDir() + "vxtestprovider.so", netctl::kProviderName),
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

// A page served over HTTP on loopback from a folder of the test's own, and the curl command
// that fetches it.
class ServedPage {
public:
    explicit ServedPage(const std::string& body) : server_(Folder(site_, body)) {}
    int port() const { return server_.port(); }
    std::vector<std::string> Curl() const {
        return {"curl", "-sS", "--max-time", "30",
                "http://127.0.0.1:" + std::to_string(port()) + "/page.txt"};
    }

private:
    static std::string Folder(const test::TempDir& site, const std::string& body) {
        test::WriteTextFile(site.File("page.txt"), body);
        return site.path();
    }
    test::TempDir site_;
    HttpServer server_;
};

TEST_F(SocketLayerProgramsTest, CurlFetchesTheSameFileThroughEveryCatalogue) {
    std::string body;
    for (int i = 0; i < 20000; ++i) body += "line " + std::to_string(i) + "\n";
    const ServedPage page(body);
    ASSERT_GT(page.port(), 0);
    const std::vector<std::string> curl = page.Curl();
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

TEST_F(SocketLayerProgramsTest, ProviderThatCannotStartLeavesTheProgramItsNetwork) {
    InstallTestProvider();
    const ServedPage page("served\n");
    const std::vector<std::string> curl = page.Curl();
    std::vector<std::string> env = Layered();
    env.push_back("VEXALON_TEST_PROVIDER_FAIL=1");
    const ProgramRun run = RunProgram(curl, env);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "served\n");
    const std::string trace = test::ReadTextFile(layerTrace_);
    EXPECT_NE(trace.find("failed with 10091"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" are served by entry "), std::string::npos) << trace;
}

TEST_F(SocketLayerProgramsTest, ProvidersFindTheLayerWithoutTheProgramsEnvironmentChanging) {
    InstallTestProvider();
    // The program's threads may read or change their environment at any time: the layer
    // must find its folder for the providers without writing to it.
    const std::string program = R"(
import ctypes, socket
libc = ctypes.CDLL(None)
libc.getenv.restype = ctypes.c_char_p
socket.socket(socket.AF_INET, socket.SOCK_DGRAM).close()
print("folder variable:", libc.getenv(b"VEXALON_LIB_DIR"))
)";
    const ProgramRun run = RunProgram({Python(), "-c", program}, Layered());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "folder variable: None\n");
    // The provider still chained down to the base provider of the layer in use.
    const std::string trace = test::ReadTextFile(providerTrace_);
    EXPECT_NE(trace.find(" next " + test::BinDir() + "libvxsocket.so"), std::string::npos) << trace;
}

// With the layer loaded machine-wide, a set-user-ID or set-group-ID program started by an
// ordinary user would otherwise take that user's catalogue, run the user's provider with
// the program's rights and write files where the user says.
TEST_F(SocketLayerProgramsTest, PrivilegedProgramsIgnoreTheCatalogueProviderAndTraceOfTheirUser) {
    namespace fs = std::filesystem;
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make set-ID programs";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr)
        GTEST_SKIP() << "no user nobody";
    ASSERT_EQ(chmod(system_.root().c_str(), 0755), 0);
    // Only root writes in `owned`; everything of the user lies in `user` and the system
    // folder the user's environment names.
    const std::string owned = system_.root() + "owned/";
    const std::string user = system_.root() + "user/";
    fs::create_directories(owned);
    fs::create_directories(user);
    ASSERT_EQ(chmod(owned.c_str(), 0755), 0);
    fs::copy_file(test::BinDir() + "libvxsocket.so", owned + "libvxsocket.so");
    fs::copy_file(test::BinDir() + "vxtestprovider.so", user + "vxtestprovider.so");
    ASSERT_EQ(netctl::InstallProvider(netctl::LayeredProviderId, netctl::ChainProviderId,
                                      user + "vxtestprovider.so", netctl::kProviderName),
              0);
    for (const std::string& path :
         {user, user + "vxtestprovider.so", system_.systemDir(), catalogue::CatalogueFile()}) {
        ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;
    }
    const std::string trace = user + "layer.trace";
    const std::string providerTrace = user + "provider.trace";

    struct Case {
        const char* name;
        mode_t mode;
        const char* expected;
    } cases[] = {
        // The same program without set-ID bits shows that the user's provider would load
        // (and fail, leaving the socket to the base entry).
        {"plain", 0755, "secure=0\nsocket=ok\nprovider=yes\n"},
        {"set-user-ID root", 04755, "secure=1\nsocket=ok\nprovider=no\n"},
        {"set-group-ID root", 02755, "secure=1\nsocket=ok\nprovider=no\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string probe = owned + "probe-" + std::to_string(c.mode);
        fs::copy_file(test::BinDir() + "socketlayer_privileged_probe", probe);
        ASSERT_EQ(chown(probe.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(probe.c_str(), c.mode), 0);
        unlink(trace.c_str());
        unlink(providerTrace.c_str());
        // A provider that fails its start-up makes the layer write a trace line.
        const ProgramRun run = RunProgram(
            {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
             "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", probe,
             owned + "libvxsocket.so", "vxtestprovider"},
            {"VEXALON_SOCKET_TRACE=" + trace, "VEXALON_TEST_PROVIDER_TRACE=" + providerTrace,
             "VEXALON_TEST_PROVIDER_FAIL=1", "VEXALON_LIB_DIR=" + user});
        if (c.mode != 0755 && run.output.rfind("secure=0", 0) == 0)
            GTEST_SKIP() << "set-ID bits have no effect here";
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output, c.expected);
        const bool privileged = c.mode != 0755;
        EXPECT_EQ(access(trace.c_str(), F_OK) == 0, !privileged);
        EXPECT_EQ(access(providerTrace.c_str(), F_OK) == 0, !privileged);
    }
}

TEST_F(SocketLayerProgramsTest, DamagedCatalogueLeavesOnlyTheBaseEntries) {
    const ServedPage page("served\n");
    const std::vector<std::string> curl = page.Curl();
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
        EXPECT_NE(netctl::InstallProvider(netctl::LayeredProviderId, netctl::ChainProviderId,
                                          "/x/vxlroute.so", netctl::kProviderName),
                  0);
        EXPECT_EQ(test::ReadTextFile(catalogue::CatalogueFile()), bytes) << what;
    }
}

}  // namespace
