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
#include "platform/catalogue/provider_interface.h"
#include "platform/core/paths.h"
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
constexpr ProviderGuid kLowerChainsId = {0x11D2C0A2, 0x4E3B, 0x4A7C, {0x90, 1, 2, 3, 4, 5, 6, 7}};

// The up-calls as the socket layer answers them, for providers that need them.
int GetPathUpcall(const ProviderGuid* id, char16_t* path, int* length, int* error) {
    return catalogue::GetProviderPath(*id, path, length, error);
}
int ExpandPathUpcall(const char* path, char* expanded, int* length, int* error) {
    const std::string text = paths::ExpandEnvironment(path);
    if (text.size() >= static_cast<size_t>(*length)) {
        *error = 10014;
        return kProviderSocketError;
    }
    std::memcpy(expanded, text.c_str(), text.size() + 1);
    *length = static_cast<int>(text.size());
    return 0;
}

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

    // The chain entry that puts this provider over `lowerId` (and what lies below it).
    ProtocolEntry ChainOver(uint32_t lowerId, int length = 2, uint32_t deeper = 0) const {
        ProtocolEntry chain = base_[0];
        chain.dwCatalogEntryId = 5000;
        chain.ProtocolChain = {length, {4999, lowerId, deeper}};
        return chain;
    }

    // Registers a lower provider at `path`; its entry id.
    uint32_t InstallLower(const std::string& path) { return InstallLayered(kLowerId, path); }
    // Registers a layered entry of provider `id` at `path`; its entry id.
    uint32_t InstallLayered(const ProviderGuid& id, const std::string& path) {
        ProtocolEntry entry = base_[0];
        entry.ProtocolChain.ChainLen = kLayeredProtocol;
        int error = 0;
        EXPECT_EQ(catalogue::InstallProvider(id, catalogue::Utf8ToUtf16(path), &entry, 1, &error),
                  0);
        return Entries().back().dwCatalogEntryId;
    }
    // Registers the chain `links` over the first base entry under provider `id`; its entry id.
    uint32_t InstallChain(const ProviderGuid& id, const std::string& path,
                          const std::vector<uint32_t>& links) {
        ProtocolEntry chain = base_[0];
        chain.ProtocolChain = {};
        chain.ProtocolChain.ChainLen = static_cast<int>(links.size());
        std::copy(links.begin(), links.end(), chain.ProtocolChain.ChainEntries);
        int error = 0;
        EXPECT_EQ(catalogue::InstallProvider(id, catalogue::Utf8ToUtf16(path), &chain, 1, &error),
                  0);
        return Entries().back().dwCatalogEntryId;
    }
    void RemoveProviders(std::initializer_list<ProviderGuid> ids) {
        for (const ProviderGuid& id : ids) {
            int error = 0;
            catalogue::DeinstallProvider(id, &error);
        }
    }

    using StartupFn = WspStartupFn;
    // In a child: loads the provider, starts `chain`, and lets `inspect` look at the result.
    std::string Start(
        const ProtocolEntry& chain,
        const std::function<std::string(int result, const ProcTable& table)>& inspect) {
        return StartLibrary(appDir_ + "vxlroute.so", chain, inspect);
    }
    // The same with the provider library at `library` on top.
    std::string StartLibrary(
        const std::string& library, const ProtocolEntry& chain,
        const std::function<std::string(int result, const ProcTable& table)>& inspect) {
        return InChild([&]() -> std::string {
            void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (lib == nullptr)
                return std::string("dlopen: ") + dlerror();
            auto startup = reinterpret_cast<StartupFn>(dlsym(lib, kProviderStartupSymbol));
            if (startup == nullptr)
                return "no WSPStartup";
            ProviderData data{};
            ProcTable table{};
            const UpcallTable upcalls{nullptr, GetPathUpcall, ExpandPathUpcall};
            const int result = startup(kProviderInterfaceVersion, &data, &chain, upcalls, &table);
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

TEST_F(ChainStartupTest, ARoutedProcessGetsExactlyTheTenHooks) {
    ASSERT_TRUE(CreateRouteImpl(paths::ProgramFolder().c_str()));
    const std::string result =
        Start(ChainOver(base_[1].dwCatalogEntryId), [](int r, const ProcTable& t) {
            return std::to_string(r) + " " + std::to_string(ChangedEntries(t, BaseTable()));
        });
    const uint32_t hooked = 1u << 3 | 1u << 4 | 1u << 5 | 1u << 9 | 1u << 10 | 1u << 11 | 1u << 13 |
                            1u << 14 | 1u << 15 |
                            1u << 17;  // close, connect, getpeername, recv, ... shutdown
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

// Another layered provider below this one finds its own lower link only in a chain that
// starts with it: handed its bare layered entry, it refuses (10022), and so would every
// socket of the chain.
TEST_F(ChainStartupTest, AnotherLayeredProviderBelowIsStartedWithTheRestOfTheChain) {
    const std::string trace = system_.root() + "provider.trace";
    setenv("VEXALON_TEST_PROVIDER_TRACE", trace.c_str(), 1);
    const uint32_t base = base_[0].dwCatalogEntryId;
    struct Case {
        const char* name;
        bool itsOwnChain;  // the other provider's installer put its chain in the catalogue
    } cases[] = {{"the catalogue holds its chain", true}, {"no chain of its own", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveProviders({kLowerId, kLowerChainsId});
        fs::remove(trace);
        const std::string library = test::BinDir() + "vxtestprovider.so";
        const uint32_t other = InstallLower(library);
        const uint32_t otherChain =
            c.itsOwnChain ? InstallChain(kLowerChainsId, library, {other, base}) : 0;
        const ProtocolEntry chain = ChainOver(other, 3, base);
        EXPECT_EQ(Start(chain,
                        [](int r, const ProcTable& t) {
                            // The other provider's hooks are in the table.
                            return std::to_string(r) + " " +
                                   std::to_string(ChangedEntries(t, BaseTable()) != 0);
                        }),
                  "0 1");
        // It was started with the chain that begins with it.
        const std::string started =
            "startup " + std::to_string(c.itsOwnChain ? otherChain : chain.dwCatalogEntryId);
        EXPECT_NE(test::ReadTextFile(trace).find(started), std::string::npos)
            << test::ReadTextFile(trace);
    }
    unsetenv("VEXALON_TEST_PROVIDER_TRACE");
}

// A provider above this one that starts its lower provider with that provider's own entry
// hands down this provider's bare layered entry: the catalogue's chain over it is started.
TEST_F(ChainStartupTest, OwnLayeredEntryHandedDownStartsTheCataloguesChainOverIt) {
    constexpr ProviderGuid kOurs = {0x2A3B4C5D, 0x1111, 0x2222, {9, 8, 7, 6, 5, 4, 3, 2}};
    constexpr ProviderGuid kOurChains = {0x2A3B4C5E, 0x1111, 0x2222, {9, 8, 7, 6, 5, 4, 3, 2}};
    const uint32_t base = base_[1].dwCatalogEntryId;
    const uint32_t ours = InstallLayered(kOurs, appDir_ + "vxlroute.so");
    ProtocolEntry layered = Entries().back();
    // The other provider on top, with ours below it.
    ProtocolEntry top = ChainOver(ours, 3, base);
    EXPECT_EQ(StartLibrary(test::BinDir() + "vxtestprovider.so", top,
                           [](int r, const ProcTable&) { return std::to_string(r); }),
              "10022")
        << "no chain of ours over the entry yet";
    EXPECT_EQ(Start(layered, [](int r, const ProcTable&) { return std::to_string(r); }), "10022");

    InstallChain(kOurChains, appDir_ + "vxlroute.so", {ours, base});
    EXPECT_EQ(StartLibrary(test::BinDir() + "vxtestprovider.so", top,
                           [](int r, const ProcTable&) { return std::to_string(r); }),
              "0");
    const auto log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "Init=0"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "Next=" + std::to_string(base)), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "NoChain: " + std::to_string(ours)), log.end());
}

// An earlier installation of this same library under other ids, below the current one:
// starting it again underneath would leave the lower table pointing at this library's own
// hooks, and a routed connect would call itself until the stack runs out.
TEST_F(ChainStartupTest, ThisLibraryBelowItselfIsPassedOver) {
    constexpr ProviderGuid kEarlier = {0x3C4D5E6F, 0x3333, 0x4444, {1, 1, 2, 3, 5, 8, 13, 21}};
    const uint32_t base = base_[0].dwCatalogEntryId;
    const uint32_t earlier = InstallLayered(kEarlier, appDir_ + "vxlroute.so");
    ASSERT_TRUE(CreateRouteImpl(paths::ProgramFolder().c_str()));
    const sockaddr_in refused = test::LoopbackAddress("127.0.0.1", test::UnusedPort("127.0.0.1"));
    const std::string result = Start(ChainOver(earlier, 3, base), [&](int r, const ProcTable& t) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        int error = 0;
        const int connected =
            t.lpWSPConnect(s, reinterpret_cast<const sockaddr*>(&refused), sizeof refused, &error);
        return std::to_string(r) + " " + std::to_string(connected) + " " + std::to_string(error);
    });
    EXPECT_EQ(result, "0 -1 10061");
    const auto log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "StartRoute"), 1) << ::testing::PrintToString(log);
    EXPECT_NE(std::find(log.begin(), log.end(), "Next=" + std::to_string(base)), log.end());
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
