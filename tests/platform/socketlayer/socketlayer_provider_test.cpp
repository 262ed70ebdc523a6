// The base provider on real loopback sockets, and the choice and start-up of providers
// from the catalogue, chaining included, without preloading the layer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/catalogue/catalogue.h"
#include "platform/catalogue/catalogue_text.h"
#include "platform/core/file_lock.h"
#include "platform/socketlayer/core/base_provider.h"
#include "platform/socketlayer/core/error_bridge.h"
#include "platform/socketlayer/core/layer_core.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

using namespace vx;
using namespace vx::socketlayer;

namespace {

// Provider ids for the test library's layered entry and for its chains; DeinstallProvider removes
// installed entries by these ids.
constexpr ProviderGuid kLayered = {
    0x5B3C1E2A, 0x7D41, 0x4F6A, {0x9C, 0x2E, 0x0A, 0x8B, 0x4D, 0x7E, 0x1F, 0x36}};
constexpr ProviderGuid kChains = {
    0xA1E7C9D3, 0x2B54, 0x4E8F, {0x8D, 0x17, 0x6C, 0x3F, 0x0B, 0x9A, 0x2E, 0x45}};

// Port 0 leaves the choice of port to the kernel at bind time.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

const sockaddr* Sa(const sockaddr_in& a) {
    return reinterpret_cast<const sockaddr*>(&a);
}

// A listening loopback socket on a port of the kernel's choosing.
struct Listener {
    // Member initializers run before the constructor body, so the socket exists when bind is
    // called.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    uint16_t port = 0;
    Listener() {
        sockaddr_in a = Loopback(0);
        socklen_t length = sizeof a;
        EXPECT_EQ(bind(fd, Sa(a), sizeof a), 0);
        EXPECT_EQ(listen(fd, 4), 0);
        // Reads back the port the kernel picked for the port-0 bind.
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    // Closing frees the port, which the refused-connect test relies on.
    ~Listener() { close(fd); }
};

// Starts the base provider for each test and keeps its filled function table; tests call through
// table_ as the layer would, and failures are written to error_ as socket error numbers, not
// errno.
class BaseProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(BaseStartup(kProviderInterfaceVersion, &data_, nullptr, Upcalls(), &table_), 0);
    }
    ProviderData data_{};
    ProcTable table_{};
    int error_ = 0;
};

TEST_F(BaseProviderTest, StartUpFillsEveryEntryAndRefusesOlderVersions) {
    EXPECT_EQ(data_.wVersion, kProviderInterfaceVersion);
    // Treats the table as an array of function pointers, so every slot is checked without naming
    // each one.
    const auto* slots = reinterpret_cast<void* const*>(&table_);
    for (size_t i = 0; i < sizeof table_ / sizeof(void*); ++i) EXPECT_NE(slots[i], nullptr) << i;
    ProcTable untouched{};
    // A request for version 0x0101 must fail and must leave the table untouched, so its socket
    // slot stays null.
    EXPECT_NE(BaseStartup(0x0101, nullptr, nullptr, Upcalls(), &untouched), 0);
    EXPECT_EQ(untouched.lpWSPSocket, nullptr);
}

TEST_F(BaseProviderTest, StreamRoundTripWithScatteredBuffers) {
    Listener listener;
    const int s = table_.lpWSPSocket(AF_INET, SOCK_STREAM, 0, &error_);
    ASSERT_GE(s, 0);
    const sockaddr_in to = Loopback(listener.port);
    ASSERT_EQ(table_.lpWSPConnect(s, Sa(to), sizeof to, &error_), 0) << error_;
    const int peer = accept(listener.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    char part1[] = "hello ", part2[] = "world";
    // Two buffers of 6 and 5 bytes go out as one send; the peer reads all 11 bytes and echoes them
    // back.
    const DataBuffer out[] = {{part1, 6}, {part2, 5}};
    size_t sent = 0;
    ASSERT_EQ(table_.lpWSPSend(s, out, 2, &sent, 0, nullptr, &error_), 0);
    EXPECT_EQ(sent, 11u);
    char echo[32] = {};
    ASSERT_EQ(read(peer, echo, sizeof echo), 11);
    ASSERT_EQ(write(peer, echo, 11), 11);

    char in1[4] = {}, in2[16] = {};
    // The 11 echoed bytes scatter as 4 into in1 and the other 7 into in2, so the check joins in1
    // with the first 7 bytes of in2.
    DataBuffer in[] = {{in1, 4}, {in2, 16}};
    size_t received = 0;
    int flags = 0;
    pollfd ready{s, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    usleep(20000);  // the echo is one small write; let all of it arrive
    ASSERT_EQ(table_.lpWSPRecv(s, in, 2, &received, &flags, nullptr, &error_), 0);
    EXPECT_EQ(received, 11u);
    EXPECT_EQ(std::string(in1, 4) + std::string(in2, 7), "hello world");

    sockaddr_in name{};
    socklen_t length = sizeof name;
    ASSERT_EQ(table_.lpWSPGetPeerName(s, reinterpret_cast<sockaddr*>(&name), &length, &error_), 0);
    EXPECT_EQ(ntohs(name.sin_port), listener.port);
    int type = 0;
    socklen_t typeLength = sizeof type;
    ASSERT_EQ(table_.lpWSPGetSockOpt(s, SOL_SOCKET, SO_TYPE, &type, &typeLength, &error_), 0);
    EXPECT_EQ(type, SOCK_STREAM);
    // Shuts down the sending side, so the peer's read returns 0 instead of blocking.
    EXPECT_EQ(table_.lpWSPSendDisconnect(s, &error_), 0);
    EXPECT_EQ(read(peer, echo, sizeof echo), 0);  // the peer sees the end
    close(peer);
    EXPECT_EQ(table_.lpWSPCloseSocket(s, &error_), 0);
}

TEST_F(BaseProviderTest, ErrorsArriveAsSocketNumbersAndGoBackAsTheKernelsErrno) {
    const int s = table_.lpWSPSocket(AF_INET, SOCK_STREAM, 0, &error_);
    ASSERT_GE(s, 0);
    size_t count = 0;
    char byte = 'x';
    const DataBuffer one{&byte, 1};
    // Not connected.
    DataBuffer nowhere{&byte, 1};
    int noFlags = 0;
    EXPECT_EQ(table_.lpWSPRecv(s, &nowhere, 1, &count, &noFlags, nullptr, &error_), -1);
    // Receiving on an unconnected socket gives 10057, which the bridge maps back to ENOTCONN.
    EXPECT_EQ(error_, 10057);
    EXPECT_EQ(ErrnoForSocketError(error_), ENOTCONN);
    // Refused: a port nobody listens on (taken and released at once).
    int freePort = 0;
    {
        // The listener closes at the end of this block, leaving a port that no socket listens on.
        Listener gone;
        freePort = gone.port;
    }
    const sockaddr_in to = Loopback(static_cast<uint16_t>(freePort));
    EXPECT_EQ(table_.lpWSPConnect(s, Sa(to), sizeof to, &error_), -1);
    EXPECT_EQ(error_, 10061);
    EXPECT_EQ(ErrnoForSocketError(error_), ECONNREFUSED);
    table_.lpWSPCloseSocket(s, &error_);

    // A non-blocking connect under way reads as would-block and goes back as EINPROGRESS.
    Listener listener;
    const int nb = table_.lpWSPSocket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0, &error_);
    const sockaddr_in there = Loopback(listener.port);
    // A non-blocking loopback connect may complete at once, so the would-block check applies only
    // when it returns nonzero.
    const int r = table_.lpWSPConnect(nb, Sa(there), sizeof there, &error_);
    if (r != 0) {
        EXPECT_EQ(error_, 10035);
        EXPECT_EQ(ErrnoForSocketError(error_), EINPROGRESS);
    }
    pollfd p{nb, POLLOUT, 0};
    // Waits until the connect has completed before the receive below.
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    // Nothing to read yet on a non-blocking socket.
    DataBuffer in{&byte, 1};
    int flags = 0;
    EXPECT_EQ(table_.lpWSPRecv(nb, &in, 1, &count, &flags, nullptr, &error_), -1);
    EXPECT_EQ(error_, 10035);
    EXPECT_EQ(ErrnoForSocketError(error_), EAGAIN);
    // Broken pipe folds into connection reset in the numbering, but not for the program.
    const int peer = accept(listener.fd, nullptr, nullptr);
    close(peer);
    int sendError = 0;
    for (int i = 0; i < 100 && sendError == 0; ++i) {
        if (table_.lpWSPSend(nb, &one, 1, &count, MSG_NOSIGNAL, nullptr, &sendError) != 0)
            break;
        usleep(2000);
    }
    // Both kernel outcomes arrive as 10054, so the errno it maps back to can be EPIPE or
    // ECONNRESET, depending on what the bridge remembered.
    EXPECT_EQ(sendError, 10054);
    const int err = ErrnoForSocketError(sendError);
    EXPECT_TRUE(err == EPIPE || err == ECONNRESET) << err;
    table_.lpWSPCloseSocket(nb, &error_);
}

TEST_F(BaseProviderTest, DatagramsCarryAddressesAndTruncationFlags) {
    const int a = table_.lpWSPSocket(AF_INET, SOCK_DGRAM, 0, &error_);
    const int b = table_.lpWSPSocket(AF_INET, SOCK_DGRAM, 0, &error_);
    // b binds to a kernel-chosen loopback port, and getsockname writes that port into where, which
    // becomes a's destination.
    sockaddr_in where = Loopback(0);
    ASSERT_EQ(table_.lpWSPBind(b, Sa(where), sizeof where, &error_), 0);
    socklen_t length = sizeof where;
    ASSERT_EQ(table_.lpWSPGetSockName(b, reinterpret_cast<sockaddr*>(&where), &length, &error_), 0);

    char payload[] = "0123456789";
    const DataBuffer out{payload, 10};
    size_t count = 0;
    ASSERT_EQ(table_.lpWSPSendTo(a, &out, 1, &count, 0, Sa(where), sizeof where, nullptr, &error_),
              0);
    EXPECT_EQ(count, 10u);

    // A 4-byte buffer for a 10-byte datagram: 4 bytes come back, and MSG_TRUNC marks the loss.
    char small[4] = {};
    DataBuffer in{small, 4};
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    int flags = 0;
    ASSERT_EQ(table_.lpWSPRecvFrom(b, &in, 1, &count, &flags, reinterpret_cast<sockaddr*>(&from),
                                   &fromLength, nullptr, &error_),
              0);
    EXPECT_EQ(count, 4u);
    EXPECT_NE(flags & MSG_TRUNC, 0);
    EXPECT_EQ(fromLength, sizeof(sockaddr_in));
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    table_.lpWSPCloseSocket(a, &error_);
    table_.lpWSPCloseSocket(b, &error_);
}

// Each choice runs in a child of its own: a process starts each entry only once.
class ProviderChoiceTest : public ::testing::Test {
protected:
    // Points the layer at the build folder (BinDir without its trailing slash) and names both
    // trace files. It also clears the provider's failure switches, which an earlier test may have
    // left set.
    void SetUp() override {
        setenv("VEXALON_LIB_DIR", test::BinDir().substr(0, test::BinDir().size() - 1).c_str(), 1);
        setenv("VEXALON_SOCKET_TRACE", layerTrace_.c_str(), 1);
        setenv("VEXALON_TEST_PROVIDER_TRACE", providerTrace_.c_str(), 1);
        unsetenv("VEXALON_TEST_PROVIDER_FAIL");
        unsetenv("VEXALON_TEST_PROVIDER_INCOMPLETE");
    }
    void TearDown() override {
        unsetenv("VEXALON_TEST_PROVIDER_INCOMPLETE");
        unsetenv("VEXALON_SOCKET_TRACE");
        unsetenv("VEXALON_TEST_PROVIDER_TRACE");
        unsetenv("VEXALON_TEST_PROVIDER_FAIL");
    }

    // Layered entry over base TCP plus a chain over each base entry put first, as an
    // installer does.
    void InstallTestProvider(const std::string& library = test::BinDir() + "vxtestprovider.so") {
        // A first EnumProtocols call without a buffer only reports the size needed; the base
        // catalogue must hold exactly 4 entries.
        uint32_t size = 0;
        int error = 0;
        catalogue::EnumProtocols(nullptr, &size, &error);
        std::vector<ProtocolEntry> base(size / sizeof(ProtocolEntry));
        ASSERT_EQ(catalogue::EnumProtocols(base.data(), &size, &error), 4);
        const std::u16string path = catalogue::Utf8ToUtf16(library);
        // The layered entry copies the first base entry, with chain length 0 and the hidden flag
        // set.
        ProtocolEntry layered = base[0];
        layered.ProtocolChain.ChainLen = 0;
        layered.dwProviderFlags |= kProviderFlagHidden;
        ASSERT_EQ(catalogue::InstallProvider(kLayered, path, &layered, 1, &error), 0);
        size = 0;
        catalogue::EnumProtocols(nullptr, &size, &error);
        std::vector<ProtocolEntry> all(size / sizeof(ProtocolEntry));
        catalogue::EnumProtocols(all.data(), &size, &error);
        // The newly installed layered entry is listed last, so its id is read from the back.
        const uint32_t layeredId = all.back().dwCatalogEntryId;
        std::vector<ProtocolEntry> chains = base;
        // Each chain has two links: the layered entry on top and one base entry below it.
        for (auto& c : chains) c.ProtocolChain = {2, {layeredId, c.dwCatalogEntryId}};
        ASSERT_EQ(catalogue::InstallProvider(kChains, path, chains.data(),
                                             static_cast<uint32_t>(chains.size()), &error),
                  0);
        std::vector<uint32_t> order;
        // Chains first, on the assumption that their ids follow layeredId in install order, then
        // the layered entry, then the base entries.
        for (uint32_t i = 1; i <= chains.size(); ++i) order.push_back(layeredId + i);
        order.push_back(layeredId);
        for (const ProtocolEntry& e : base) order.push_back(e.dwCatalogEntryId);
        ASSERT_EQ(catalogue::WriteProviderOrder(order.data(), static_cast<uint32_t>(order.size())),
                  0);
    }

    // Both trace paths live under this root, so each test starts with its own trace files.
    test::IsolatedSystem system_;
    std::string layerTrace_ = system_.root() + "layer.trace";
    std::string providerTrace_ = system_.root() + "provider.trace";
};

// 0 base table, 1 another table, 2 failed, 3 left to the library.
int ChoiceCode(int type) {
    const SocketChoice c = ChooseProvider(AF_INET, type, 0);
    if (c.choice == Choice::kLibrary)
        return 3;
    if (c.choice == Choice::kFailed)
        return 2;
    // A table counts as the base one when its send entry is the base table's own function.
    return c.table->lpWSPSend == BaseProcTable().lpWSPSend ? 0 : 1;
}

TEST_F(ProviderChoiceTest, BaseCatalogueServesThroughTheBaseProvider) {
    // Each digit holds one ChoiceCode, so 0 means both the stream and the datagram socket got the
    // base table.
    EXPECT_EQ(
        test::RunInChild([] { return ChoiceCode(SOCK_STREAM) * 10 + ChoiceCode(SOCK_DGRAM); }), 0);
    // IPv6 sockets have base entries of their own; other families stay the library's.
    EXPECT_EQ(test::RunInChild([] {
                  const SocketChoice v6 = ChooseProvider(AF_INET6, SOCK_STREAM, 0);
                  return v6.choice == Choice::kProvider &&
                                 v6.table->lpWSPSend == BaseProcTable().lpWSPSend &&
                                 ChooseProvider(AF_UNIX, SOCK_STREAM, 0).choice == Choice::kLibrary
                             ? 0
                             : 1;
              }),
              0);
}

TEST_F(ProviderChoiceTest, InstalledLayeredProviderChainsDownToTheBase) {
    InstallTestProvider();
    // The same entry is started once however many sockets use it.
    EXPECT_EQ(test::RunInChild([] {
                  // 1 means a table other than the base one; a and b must get the same table
                  // whether the protocol is 0 or TCP.
                  const int first = ChoiceCode(SOCK_STREAM);
                  const SocketChoice a = ChooseProvider(AF_INET, SOCK_STREAM, 0);
                  const SocketChoice b = ChooseProvider(AF_INET, SOCK_STREAM, IPPROTO_TCP);
                  return first == 1 && a.table == b.table ? 0 : 1;
              }),
              0)
        << test::ReadTextFile(layerTrace_);
    const std::string trace = test::ReadTextFile(providerTrace_);
    EXPECT_NE(trace.find("startup "), std::string::npos) << trace;
    // The provider started and was handed the base library as the next link below it.
    EXPECT_NE(trace.find("next " + test::BinDir() + "libvxsocket.so"), std::string::npos) << trace;
    // Exactly one start-up, although the child made three choices.
    size_t startups = 0;
    for (size_t at = trace.find("startup"); at != std::string::npos;
         at = trace.find("startup", at + 1))
        ++startups;
    EXPECT_EQ(startups, 1u) << trace;
}

// Counts matches by stepping one character past each one, so overlapping matches are counted too.
size_t Occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// A chain that cannot start costs the program that provider, never its network: its
// sockets go to the next entry that can serve them, and the failure is reported once.
TEST_F(ProviderChoiceTest, ProviderThatCannotServeLeavesItsSocketsToTheNextEntry) {
    struct Case {
        const char* what;
        std::string library;
        const char* environment;  // set for the case
        const char* report;
    } cases[] = {
        {"start-up refused", test::BinDir() + "vxtestprovider.so", "VEXALON_TEST_PROVIDER_FAIL",
         "failed with 10091"},
        {"table left incomplete", test::BinDir() + "vxtestprovider.so",
         "VEXALON_TEST_PROVIDER_INCOMPLETE", "failed with 0"},
        {"library missing", system_.root() + "missing.so", nullptr, "cannot load provider"},
        {"library without entry point", "libz.so.1", nullptr, "has no WSPStartup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int error = 0;
        catalogue::DeinstallProvider(kLayered, &error);
        catalogue::DeinstallProvider(kChains, &error);
        // Removing both provider ids before reinstalling with this case's library keeps one case's
        // entries out of the next.
        InstallTestProvider(c.library);
        if (c.environment != nullptr)
            setenv(c.environment, "1", 1);
        // Removes the layer trace so the counts below cover only this case.
        unlink(layerTrace_.c_str());
        // Two stream sockets and a datagram socket, all on the base provider.
        EXPECT_EQ(test::RunInChild([] {
                      // One digit per socket; 0 means all three got the base table despite the
                      // failing chains.
                      return ChoiceCode(SOCK_STREAM) * 100 + ChoiceCode(SOCK_STREAM) * 10 +
                             ChoiceCode(SOCK_DGRAM);
                  }),
                  0);
        // Once for the stream chain, once for the datagram chain.
        const std::string trace = test::ReadTextFile(layerTrace_);
        // Two stream sockets still give one report for the stream chain, plus one for the datagram
        // chain: 2 in all.
        EXPECT_EQ(Occurrences(trace, c.report), 2u) << trace;
        EXPECT_EQ(Occurrences(trace, " are served by entry "), 2u) << trace;
        if (c.environment != nullptr)
            unsetenv(c.environment);
    }
}

TEST_F(ProviderChoiceTest, WithNoEntryAbleToStartTheSocketFailsWithAReport) {
    InstallTestProvider();
    // Nothing but the failing chains may serve a program.
    catalogue::Catalogue c = catalogue::Load().value();
    // Hiding the base entries in the catalogue file leaves only the failing chains able to serve.
    for (ProtocolEntry& e : c.entries) {
        if (e.ProviderId == catalogue::kBaseProviderId)
            e.dwProviderFlags |= kProviderFlagHidden;
    }
    ASSERT_TRUE(WriteFileAtomically(catalogue::CatalogueFile(), catalogue::Serialize(c)));
    setenv("VEXALON_TEST_PROVIDER_FAIL", "1", 1);
    // Expected 220: both stream choices fail (2 and 2), the second without a new start-up attempt,
    // and the local socket stays with the library (0).
    EXPECT_EQ(test::RunInChild([] {
                  const int first = ChoiceCode(SOCK_STREAM);
                  const int again = ChoiceCode(SOCK_STREAM);
                  // Other sockets of the program are not touched.
                  const int local =
                      ChooseProvider(AF_UNIX, SOCK_STREAM, 0).choice == Choice::kLibrary ? 0 : 1;
                  return first * 100 + again * 10 + local;
              }),
              220);
    unsetenv("VEXALON_TEST_PROVIDER_FAIL");
    const std::string trace = test::ReadTextFile(layerTrace_);
    // Start-up was tried once across both failed choices.
    EXPECT_EQ(Occurrences(trace, "failed with 10091"), 1u) << trace;
    EXPECT_EQ(Occurrences(trace, "no catalogue entry for IPv4 stream protocol 0 could start"), 1u)
        << trace;
}

// A chain that could not start is not tried again, unless the catalogue changes its links:
// a removed provider below it is taken out of the chain in place, under the same id.
TEST_F(ProviderChoiceTest, AChainRepairedInPlaceIsStartedAfresh) {
    InstallTestProvider();
    // Rewrites the lower link of the first catalogue entry, which the install order made the TCP
    // chain, and saves the file atomically.
    const auto relink = [](uint32_t lower) {
        catalogue::Catalogue c = catalogue::Load().value();
        ProtocolEntry& tcp = c.entries.front();  // the test provider's TCP chain
        tcp.ProtocolChain.ChainEntries[1] = lower;
        return WriteFileAtomically(catalogue::CatalogueFile(), catalogue::Serialize(c));
    };
    // Keeps the original lower id so that the chain can be restored later.
    const uint32_t base = catalogue::Load().value().entries.front().ProtocolChain.ChainEntries[1];
    ASSERT_TRUE(relink(4242));  // a lower entry the catalogue does not have
    EXPECT_EQ(test::RunInChild([&] {
                  const int broken = ChoiceCode(SOCK_STREAM);
                  const int still = ChoiceCode(SOCK_STREAM);
                  if (!relink(base))
                      return 99;
                  // Expected total 1. While the link points nowhere, both choices fall back to the
                  // base table (0 and 0). Once the same chain is relinked, it starts afresh and
                  // serves (1).
                  return broken * 100 + still * 10 + ChoiceCode(SOCK_STREAM);
              }),
              1);
    // The missing lower entry is reported once, so the second choice did not retry the broken
    // chain.
    EXPECT_EQ(Occurrences(test::ReadTextFile(providerTrace_), "next entry 4242 not found"), 1u);
}

TEST_F(ProviderChoiceTest, ProviderMayForkDuringItsStartUp) {
    InstallTestProvider();
    // Set in the test process so that the child inherits it.
    setenv("VEXALON_TEST_PROVIDER_FORK", "1", 1);
    // A hang here is the fault: the child ends itself after ten seconds.
    EXPECT_EQ(test::RunInChild([] {
                  alarm(10);
                  return ChoiceCode(SOCK_STREAM);
              }),
              1);
    unsetenv("VEXALON_TEST_PROVIDER_FORK");
}

TEST_F(ProviderChoiceTest, DamagedCatalogueFallsBackToTheBaseEntriesAndIsReported) {
    InstallTestProvider();
    std::string bytes = test::ReadTextFile(catalogue::CatalogueFile());
    // Halving the file leaves a catalogue that cannot be read.
    test::WriteTextFile(catalogue::CatalogueFile(), bytes.substr(0, bytes.size() / 2));
    EXPECT_EQ(
        test::RunInChild([] { return ChoiceCode(SOCK_STREAM) * 10 + ChoiceCode(SOCK_DGRAM); }), 0);
    EXPECT_NE(test::ReadTextFile(layerTrace_).find("base entries only"), std::string::npos);
    // No provider trace exists, so the test provider's library was never loaded.
    EXPECT_EQ(access(providerTrace_.c_str(), F_OK), -1);  // the provider was never loaded
}

TEST_F(ProviderChoiceTest, CatalogueChangesReachARunningProcess) {
    // All in one child: a base choice, then an install through this fixture, then a choice that
    // must see the new chain without a restart.
    EXPECT_EQ(test::RunInChild([this] {
                  if (ChoiceCode(SOCK_STREAM) != 0)
                      return 1;
                  InstallTestProvider();
                  return ChoiceCode(SOCK_STREAM) == 1 ? 0 : 2;
              }),
              0);
}

}  // namespace
