// The deciding parts of the socket layer, without preloading: which descriptors are its
// own, which catalogue entry serves a socket, and how errors travel back to errno.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cerrno>
#include <vector>

#include "platform/catalogue/catalogue_format.h"
#include "platform/socketlayer/core/descriptor_table.h"
#include "platform/socketlayer/core/entry_selection.h"
#include "platform/socketlayer/core/error_bridge.h"

using namespace vx;
using namespace vx::socketlayer;

namespace {

TEST(DescriptorTableTest, BindingsFollowDuplicationAndClosing) {
    auto table = std::make_unique<DescriptorTable>();
    const ProcTable a{}, b{};
    EXPECT_EQ(table->Lookup(5), nullptr);
    ASSERT_TRUE(table->Bind(5, &a));
    EXPECT_EQ(table->Lookup(5), &a);

    table->CopyBinding(5, 9);  // dup of an own descriptor
    EXPECT_EQ(table->Lookup(9), &a);
    ASSERT_TRUE(table->Bind(12, &b));
    table->CopyBinding(3, 12);  // dup2 of a foreign descriptor over an own one
    EXPECT_EQ(table->Lookup(12), nullptr);

    EXPECT_EQ(table->Take(5), &a);
    EXPECT_EQ(table->Take(5), nullptr);
    EXPECT_EQ(table->Lookup(9), &a);  // the duplicate stays

    table->Bind(20, &b);
    table->Bind(30, &b);
    table->UnbindRange(21, 30);
    EXPECT_EQ(table->Lookup(20), &b);
    EXPECT_EQ(table->Lookup(30), nullptr);
}

TEST(DescriptorTableTest, DescriptorsOutsideTheTableAreNeverOwn) {
    auto table = std::make_unique<DescriptorTable>();
    const ProcTable a{};
    for (const int fd : {-1, DescriptorTable::kCapacity, DescriptorTable::kCapacity + 7}) {
        EXPECT_FALSE(table->Bind(fd, &a)) << fd;
        EXPECT_EQ(table->Lookup(fd), nullptr) << fd;
        EXPECT_EQ(table->Take(fd), nullptr) << fd;
    }
    table->Bind(DescriptorTable::kCapacity - 1, &a);
    table->UnbindRange(0, UINT32_MAX);  // closefrom(0) must not run past the end
    EXPECT_EQ(table->Lookup(DescriptorTable::kCapacity - 1), nullptr);
}

ProtocolEntry Entry(uint32_t id, int type, int protocol, int chain, uint32_t flags,
                    int family = AF_INET) {
    ProtocolEntry e = catalogue::BaseEntry(protocol, family);
    e.dwCatalogEntryId = id;
    e.iSocketType = type;
    e.ProtocolChain.ChainLen = chain;
    e.dwProviderFlags = flags;
    return e;
}

std::vector<uint32_t> Ids(const std::vector<const ProtocolEntry*>& entries) {
    std::vector<uint32_t> ids;
    for (const ProtocolEntry* e : entries) ids.push_back(e->dwCatalogEntryId);
    return ids;
}

TEST(EntrySelectionTest, VisibleEntriesOfFamilyTypeAndProtocolServeInCatalogueOrder) {
    constexpr uint32_t kZero = kProviderFlagMatchesProtocolZero;
    const std::vector<ProtocolEntry> entries = {
        Entry(1, SOCK_STREAM, IPPROTO_TCP, 0, kZero | kProviderFlagHidden),  // layered entry
        Entry(2, SOCK_STREAM, IPPROTO_TCP, 2, kZero | kProviderFlagHidden),  // hidden chain
        Entry(3, SOCK_STREAM, IPPROTO_TCP, 0, kZero),                        // bare layered entry
        Entry(4, SOCK_DGRAM, IPPROTO_UDP, 1, 0),                             // UDP, not for 0
        Entry(5, SOCK_STREAM, IPPROTO_TCP, 3, kZero),                        // visible chain
        Entry(6, SOCK_STREAM, IPPROTO_TCP, 1, kZero),                        // base TCP
        Entry(7, SOCK_DGRAM, IPPROTO_UDP, 1, kZero),                         // base UDP
    };
    struct Case {
        int family, type, protocol;
        std::vector<uint32_t> expected;
    } cases[] = {
        {AF_INET, SOCK_STREAM, 0, {5, 6}},
        {AF_INET, SOCK_STREAM, IPPROTO_TCP, {5, 6}},
        {AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, {5, 6}},
        {AF_INET, SOCK_DGRAM, IPPROTO_UDP, {4, 7}},
        {AF_INET, SOCK_DGRAM, 0, {7}},
        {AF_INET, SOCK_STREAM, IPPROTO_SCTP, {}},
        // No IPv6 entry at all (a file from before there were any): the IPv4 ones serve.
        {AF_INET6, SOCK_STREAM, 0, {5, 6}},
        {AF_INET6, SOCK_DGRAM, 0, {7}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ids(SelectEntries(entries, c.family, c.type, c.protocol)), c.expected)
            << c.family << "/" << c.type << "/" << c.protocol;
    }
}

TEST(EntrySelectionTest, IpSixSocketsTakeTheirOwnEntriesWhereTheCatalogueHasThem) {
    constexpr uint32_t kZero = kProviderFlagMatchesProtocolZero;
    const std::vector<ProtocolEntry> entries = {
        Entry(1, SOCK_STREAM, IPPROTO_TCP, 2, kZero),            // chain over TCP/IPv4
        Entry(2, SOCK_STREAM, IPPROTO_TCP, 2, kZero, AF_INET6),  // chain over TCP/IPv6
        Entry(3, SOCK_STREAM, IPPROTO_TCP, 1, kZero),
        Entry(4, SOCK_DGRAM, IPPROTO_UDP, 1, kZero),
        Entry(5, SOCK_STREAM, IPPROTO_TCP, 1, kZero, AF_INET6),
    };
    struct Case {
        int family, type, protocol;
        std::vector<uint32_t> expected;
    } cases[] = {
        {AF_INET6, SOCK_STREAM, 0, {2, 5}},
        {AF_INET6, SOCK_STREAM, IPPROTO_TCP, {2, 5}},
        {AF_INET, SOCK_STREAM, 0, {1, 3}},
        // The catalogue knows IPv6, just not IPv6 datagrams: those stay the C library's.
        {AF_INET6, SOCK_DGRAM, 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ids(SelectEntries(entries, c.family, c.type, c.protocol)), c.expected)
            << c.family << "/" << c.type << "/" << c.protocol;
    }
}

TEST(EntrySelectionTest, OnlyIpStreamAndDatagramSocketsAreTaken) {
    EXPECT_TRUE(IsCatalogueSocket(AF_INET, SOCK_STREAM));
    EXPECT_TRUE(IsCatalogueSocket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC));
    EXPECT_TRUE(IsCatalogueSocket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK));
    EXPECT_TRUE(IsCatalogueSocket(AF_INET6, SOCK_DGRAM));
    EXPECT_FALSE(IsCatalogueSocket(AF_INET, SOCK_RAW));
    EXPECT_FALSE(IsCatalogueSocket(AF_INET6, SOCK_RAW));
    EXPECT_FALSE(IsCatalogueSocket(AF_UNIX, SOCK_STREAM));
    EXPECT_FALSE(IsCatalogueSocket(AF_NETLINK, SOCK_DGRAM));
}

TEST(ErrorBridgeTest, TheKernelsErrnoComesBackExactlyWhenTheNumberIsUnchanged) {
    // EPIPE and ECONNRESET share a number; the remembered errno keeps them apart.
    ForgetErrno();
    EXPECT_EQ(ErrnoForSocketError(RememberErrno(EPIPE, 10054)), EPIPE);
    // A provider that answers a different number gets the number's own errno.
    EXPECT_EQ(ErrnoForSocketError(10061), ECONNREFUSED);
    ForgetErrno();
    EXPECT_EQ(ErrnoForSocketError(10054), ECONNRESET);
    EXPECT_EQ(ErrnoForSocketError(10035), EAGAIN);
    EXPECT_EQ(ErrnoForSocketError(11003), ECONNREFUSED);  // failed tunnelled connect
    EXPECT_EQ(ErrnoForSocketError(19999), EIO);
}

}  // namespace
