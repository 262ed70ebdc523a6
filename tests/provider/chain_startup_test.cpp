// The provider's start-up loaded into a process of the test's own: chaining through the
// catalogue, the table it hands back in routed and other processes, the failures of each
// chaining step, and the connect hook's answers without a main window. Each case loads the
// provider afresh in a forked child, as a new process would.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/catalogue/catalogue.h"
#include "platform/catalogue/catalogue_text.h"
#include "platform/core/paths.h"
#include "platform/catalogue/provider_interface.h"
#include "route/proxy.h"
#include "route/route_registration.h"
#include "tests/support/log_lines.h"
#include "tests/support/loopback_node.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

constexpr ProviderGuid kLowerId = {0x11D2C0A1, 0x4E3B, 0x4A7C, {0x90, 1, 2, 3, 4, 5, 6, 7}};

// Runs `body` in a forked child and answers the text it produced.
std::string InChild(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string text = body();
        [[maybe_unused]] const ssize_t n = write(fds[1], text.data(), text.size());
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status))
        text += " [child ended by signal " + std::to_string(WTERMSIG(status)) + "]";
    return text;
}

std::vector<ProtocolEntry> Entries() {
    uint32_t size = 0;
    int error = 0;
    catalogue::EnumProtocols(nullptr, &size, &error);
    std::vector<ProtocolEntry> entries(size / sizeof(ProtocolEntry));
    catalogue::EnumProtocols(entries.data(), &size, &error);
    return entries;
}

class ChainStartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(appDir_);
        fs::copy_file(test::BinDir() + "vxlroute.so", appDir_ + "vxlroute.so");
        test::MarkPortable(appDir_);
        // The base provider is registered as %VEXALON_LIB_DIR%/libvxsocket.so.
        std::string libDir = test::BinDir();
        libDir.pop_back();
        setenv("VEXALON_LIB_DIR", libDir.c_str(), 1);
        base_ = Entries();
        ASSERT_EQ(base_.size(), 4u);  // TCP and UDP, over IPv4 and IPv6
    }

    // The chain entry that puts this provider over `lowerId`.
    ProtocolEntry ChainOver(uint32_t lowerId, int length = 2) const {
        ProtocolEntry chain = base_[0];
        chain.dwCatalogEntryId = 5000;
        chain.ProtocolChain = {length, {4999, lowerId}};
        return chain;
    }

    // Registers a lower provider at `path`; its entry id.
    uint32_t InstallLower(const std::string& path) {
        ProtocolEntry entry = base_[0];
        entry.ProtocolChain.ChainLen = kLayeredProtocol;
        int error = 0;
        EXPECT_EQ(
            catalogue::InstallProvider(kLowerId, catalogue::Utf8ToUtf16(path), &entry, 1, &error),
            0);
        return Entries().back().dwCatalogEntryId;
    }

    using StartupFn = WspStartupFn;
    // In a child: loads the provider, starts `chain`, and lets `inspect` look at the result.
    std::string Start(
        const ProtocolEntry& chain,
        const std::function<std::string(int result, const ProcTable& table)>& inspect) {
        return InChild([&]() -> std::string {
            void* lib = dlopen((appDir_ + "vxlroute.so").c_str(), RTLD_NOW | RTLD_LOCAL);
            if (lib == nullptr)
                return std::string("dlopen: ") + dlerror();
            auto startup = reinterpret_cast<StartupFn>(dlsym(lib, kProviderStartupSymbol));
            if (startup == nullptr)
                return "no WSPStartup";
            ProviderData data{};
            ProcTable table{};
            const int result =
                startup(kProviderInterfaceVersion, &data, &chain, UpcallTable{}, &table);
            return inspect(result, table);
        });
    }

    // The base provider's own table, as the lower provider fills it.
    static ProcTable BaseTable() {
        void* lib = dlopen((test::BinDir() + "libvxsocket.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        auto startup = reinterpret_cast<WspStartupFn>(dlsym(lib, kProviderStartupSymbol));
        ProcTable table{};
        ProviderData data{};
        startup(kProviderInterfaceVersion, &data, nullptr, UpcallTable{}, &table);
        return table;
    }

    std::vector<std::string> Log() {
        return test::LogMessages(
            test::ReadTextFile(appDir_ + "Logs/test_provider_startup_vxlroute.log"));
    }

    test::IsolatedSystem system_;
    std::string appDir_ = system_.root() + "app/";
    std::vector<ProtocolEntry> base_;
};

// Which of the 19 entries differ from the base provider's: a bit per entry.
uint32_t ChangedEntries(const ProcTable& table, const ProcTable& base) {
    uint32_t changed = 0;
    const auto* a = reinterpret_cast<void* const*>(&table);
    const auto* b = reinterpret_cast<void* const*>(&base);
    for (size_t i = 0; i < sizeof(ProcTable) / sizeof(void*); ++i) {
        if (a[i] != b[i])
            changed |= 1u << i;
    }
    return changed;
}

TEST_F(ChainStartupTest, AProcessThatIsNotRoutedGetsTheLowerTableUnchanged) {
    const std::string result =
        Start(ChainOver(base_[0].dwCatalogEntryId), [](int r, const ProcTable& t) {
            return std::to_string(r) + " " + std::to_string(ChangedEntries(t, BaseTable()));
        });
    EXPECT_EQ(result, "0 0");
    const auto log = Log();
    ASSERT_EQ(log.size(), 5u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[0].rfind("vxlroute.so ", 0), 0u);
    EXPECT_EQ(log[1], "Init=2");
    EXPECT_EQ(log[2], "Next=" + std::to_string(base_[0].dwCatalogEntryId));
    // The registered path's variable is expanded before loading.
    EXPECT_EQ(log[3], "NextLib=" + test::BinDir() + "libvxsocket.so");
    EXPECT_EQ(log[4].rfind("Init Route: ", 0), 0u);
}

TEST_F(ChainStartupTest, ARoutedProcessGetsExactlyTheNineHooks) {
    ASSERT_TRUE(CreateRouteImpl(paths::ProgramFolder().c_str()));
    const std::string result =
        Start(ChainOver(base_[1].dwCatalogEntryId), [](int r, const ProcTable& t) {
            return std::to_string(r) + " " + std::to_string(ChangedEntries(t, BaseTable()));
        });
    const uint32_t hooked = 1u << 3 | 1u << 4 | 1u << 9 | 1u << 10 | 1u << 11 | 1u << 13 |
                            1u << 14 | 1u << 15 | 1u << 17;  // close, connect, recv, ... shutdown
    EXPECT_EQ(result, "0 " + std::to_string(hooked));
    const auto log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "StartRoute"), log.end());
    const std::string prepare = "PrepareRoute: (";
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& m) {
        return m.rfind(prepare, 0) == 0 && m.find(paths::ProgramFile()) != std::string::npos;
    }));
}

TEST_F(ChainStartupTest, EachFailingChainStepIsLoggedAndFailsTheStartUp) {
    test::TempDir libs;
    struct Case {
        const char* name;
        std::function<ProtocolEntry()> chain;
        int result;
        std::string line;
    } cases[] = {
        {"not a chain", [&] { return ChainOver(base_[0].dwCatalogEntryId, 1); }, 10022, "Init=1"},
        {"lower entry missing", [&] { return ChainOver(4242); }, -1, "NotFound: 4242"},
        {"lower library missing", [&] { return ChainOver(InstallLower(libs.File("none.so"))); }, -1,
         "LoadLib: "},
        {"lower library without start-up",
         [&] { return ChainOver(InstallLower("/lib/x86_64-linux-gnu/libm.so.6")); }, -1,
         "NextStartup=nil"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        int error = 0;
        catalogue::DeinstallProvider(kLowerId, &error);
        fs::remove(appDir_ + "Logs/test_provider_startup_vxlroute.log");
        const ProtocolEntry chain = c.chain();
        EXPECT_EQ(Start(chain, [](int r, const ProcTable&) { return std::to_string(r); }),
                  std::to_string(c.result));
        const auto log = Log();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& m) {
            return m.rfind(c.line, 0) == 0;
        })) << ::testing::PrintToString(log);
    }
}

TEST_F(ChainStartupTest, ALowerStartUpFailureIsPassedOn) {
    const uint32_t lower = InstallLower(test::BinDir() + "vxtestprovider.so");
    setenv("VEXALON_TEST_PROVIDER_FAIL", "1", 1);
    const std::string result =
        Start(ChainOver(lower), [](int r, const ProcTable&) { return std::to_string(r); });
    unsetenv("VEXALON_TEST_PROVIDER_FAIL");
    EXPECT_EQ(result, "10091");
    const auto log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "NetStartup: 10091"), log.end());
}

TEST_F(ChainStartupTest, ConnectHookWithoutAMainWindowTunnelsStreamsOnly) {
    // Loopback destinations are never tunnelled: the destinations live outside 127.0.0.0/8.
    test::PrivateNetwork network;
    if (!network.ready())
        GTEST_SKIP() << network.problem();
    const char* const serverIp = test::kPrivateServerIp;
    ASSERT_TRUE(CreateRouteImpl(paths::ProgramFolder().c_str()));
    test::GreetingEchoServer server(serverIp, "");
    const sockaddr_in refused = test::LoopbackAddress(serverIp, test::UnusedPort(serverIp));
    const uint16_t deadNode = test::UnusedPort(test::kPrivateNodeIp);
    struct Case {
        const char* name;
        bool proxy;
        int type;
        sockaddr_in to;
        std::string expected;  // result and error slot
    } cases[] = {
        {"stream, proxy unreachable", true, SOCK_STREAM, server.address(), "-1 11003"},
        {"stream, no proxy", false, SOCK_STREAM, refused, "-1 10061"},
        {"datagram, proxy registered", true, SOCK_DGRAM, refused, "0 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.proxy) {
            ASSERT_EQ(ProxyConnect(test::kPrivateNodeIp, deadNode, "u", "p"), 1);
        } else {
            ProxyHangup();
        }
        EXPECT_EQ(Start(ChainOver(base_[0].dwCatalogEntryId),
                        [&](int, const ProcTable& t) {
                            const int s = socket(AF_INET, c.type, 0);
                            int error = 0;
                            const int r = t.lpWSPConnect(
                                s, reinterpret_cast<const sockaddr*>(&c.to), sizeof c.to, &error);
                            return std::to_string(r) + " " + std::to_string(error);
                        }),
                  c.expected);
    }
    EXPECT_EQ(server.clients(), 0);
    const auto log = Log();
    const std::string port = std::to_string(ntohs(refused.sin_port));
    for (const std::string& line :
         std::vector<std::string>{"WaitConnect: 10061", "ProxyStat: 8193:721",
                                  "Connect: 10061 " + std::string(serverIp) + ":" + port,
                                  "Connect: 0 " + std::string(serverIp) + ":" + port}) {
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
    }
}

}  // namespace
}  // namespace vx
