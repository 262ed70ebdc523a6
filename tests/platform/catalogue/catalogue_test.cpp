/*
 * Tests a protocol catalogue kept in a file inside an isolated system. EnumProtocols lists the
 * entries through a two-call size query, InstallProvider appends a provider's entries under fresh
 * ids, and DeinstallProvider removes them and takes their links out of other entries' chains.
 * WriteProviderOrder reorders whole entries, and GetProviderPath reports a provider's path. Every
 * CatalogueTest gets its own IsolatedSystem, so it starts from the four base entries with no file
 * written yet. The remaining tests cover Serialize and Parse, GUID text, UTF-16 conversion and
 * installers racing in forked processes.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "platform/catalogue/catalogue.h"
#include "platform/catalogue/catalogue_text.h"
#include "platform/core/file_lock.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

using namespace vx;
using namespace vx::catalogue;

namespace {

constexpr ProviderGuid kLayered = {
    0x5B3C1E2A, 0x7D41, 0x4F6A, {0x9C, 0x2E, 0x0A, 0x8B, 0x4D, 0x7E, 0x1F, 0x36}};
constexpr ProviderGuid kChains = {
    0xA1E7C9D3, 0x2B54, 0x4E8F, {0x8D, 0x17, 0x6C, 0x3F, 0x0B, 0x9A, 0x2E, 0x45}};

// The first call passes no buffer and a size of 0; it must fail with 10055 and set size to the
// bytes needed. The second call fills a buffer of that size and returns the entry count.
std::vector<ProtocolEntry> Enumerate() {
    uint32_t size = 0;
    int error = 0;
    EXPECT_EQ(EnumProtocols(nullptr, &size, &error), -1);
    EXPECT_EQ(error, 10055);
    // size is in bytes, so dividing by the entry size gives the count.
    std::vector<ProtocolEntry> entries(size / sizeof(ProtocolEntry));
    const int count = EnumProtocols(entries.data(), &size, &error);
    EXPECT_EQ(count, static_cast<int>(entries.size())) << error;
    return entries;
}

std::vector<uint32_t> Ids(const std::vector<ProtocolEntry>& entries) {
    std::vector<uint32_t> ids;
    for (const auto& e : entries) ids.push_back(e.dwCatalogEntryId);
    return ids;
}

// On failure, returns "<error>" and passes the error code out through errorOut when given; on
// success, length is the path's length without its terminating zero.
std::string PathOf(const ProviderGuid& id, int* errorOut = nullptr) {
    char16_t path[kProviderPathLength] = {};
    int length = kProviderPathLength;
    int error = 0;
    if (GetProviderPath(id, path, &length, &error) != 0) {
        if (errorOut != nullptr)
            *errorOut = error;
        return "<error>";
    }
    return Utf16ToUtf8(std::u16string(path, static_cast<size_t>(length)));
}

// A copy of `base` turned into a hidden layered entry with its own name; its id is whatever
// install assigns.
ProtocolEntry LayeredEntryFrom(const ProtocolEntry& base) {
    ProtocolEntry e = base;
    e.ProtocolChain.ChainLen = kLayeredProtocol;
    e.dwProviderFlags |= kProviderFlagHidden;
    SetProtocolName(e, u"VXLRoute LSP");
    return e;
}

class CatalogueTest : public ::testing::Test {
protected:
    test::IsolatedSystem system_;
};

// 100 bytes is less than one entry, so the call fails and reports room for all four base entries.
TEST_F(CatalogueTest, FreshCatalogueHoldsTheBaseEntriesAndAsksForRoomFirst) {
    uint32_t size = 100;  // less than one entry
    int error = 0;
    std::vector<ProtocolEntry> small(1);
    EXPECT_EQ(EnumProtocols(small.data(), &size, &error), -1);
    EXPECT_EQ(error, 10055);
    EXPECT_EQ(size, 4 * sizeof(ProtocolEntry));

    const auto entries = Enumerate();
    ASSERT_EQ(entries.size(), 4u);
    const int families[] = {AF_INET, AF_INET, AF_INET6, AF_INET6};
    const int protocols[] = {IPPROTO_TCP, IPPROTO_UDP, IPPROTO_TCP, IPPROTO_UDP};
    const int types[] = {SOCK_STREAM, SOCK_DGRAM, SOCK_STREAM, SOCK_DGRAM};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i].iAddressFamily, families[i]);
        EXPECT_EQ(entries[i].iProtocol, protocols[i]);
        EXPECT_EQ(entries[i].iSocketType, types[i]);
        EXPECT_EQ(entries[i].ProtocolChain.ChainLen, 1);
        // Each base entry is a chain of one that names itself.
        EXPECT_EQ(entries[i].ProtocolChain.ChainEntries[0], entries[i].dwCatalogEntryId);
        EXPECT_TRUE(entries[i].ProviderId == kBaseProviderId);
    }
    // The stored path keeps the variable unexpanded.
    EXPECT_EQ(PathOf(kBaseProviderId), "%VEXALON_LIB_DIR%/libvxsocket.so");
    // Reading never writes: the file appears with the first change.
    EXPECT_FALSE(Load().value().entries.empty());
    EXPECT_NE(access(CatalogueFile().c_str(), F_OK), 0);
}

TEST_F(CatalogueTest, InstallAssignsIncreasingIdsAndAppends) {
    const auto before = Enumerate();
    const ProtocolEntry layered = LayeredEntryFrom(before[0]);
    int error = 0;
    ASSERT_EQ(InstallProvider(kLayered, u"/opt/vexalon/vxlroute.so", &layered, 1, &error), 0)
        << error;
    auto entries = Enumerate();
    const size_t n = before.size();
    ASSERT_EQ(entries.size(), n + 1);
    // The new entry goes at the end, with an id above every id that was there before.
    const uint32_t layeredId = entries[n].dwCatalogEntryId;
    for (const ProtocolEntry& e : before) EXPECT_GT(layeredId, e.dwCatalogEntryId);
    EXPECT_TRUE(entries[n].ProviderId == kLayered);
    EXPECT_EQ(ProtocolName(entries[n]), u"VXLRoute LSP");

    ProtocolEntry chains[2] = {before[0], before[1]};
    for (auto& c : chains) {
        // Each chain of two puts the layered entry over one base entry.
        c.ProtocolChain = {2, {layeredId, c.dwCatalogEntryId}};
    }
    ASSERT_EQ(InstallProvider(kChains, u"/opt/vexalon/vxlroute.so", chains, 2, &error), 0) << error;
    entries = Enumerate();
    ASSERT_EQ(entries.size(), n + 3);
    EXPECT_GT(entries[n + 1].dwCatalogEntryId, layeredId);
    // Entries installed in one call get consecutive ids, in the order given.
    EXPECT_EQ(entries[n + 2].dwCatalogEntryId, entries[n + 1].dwCatalogEntryId + 1);
    // A chain keeps the links it names.
    EXPECT_EQ(entries[n + 1].ProtocolChain.ChainEntries[0], layeredId);
    EXPECT_EQ(entries[n + 2].ProtocolChain.ChainEntries[1], before[1].dwCatalogEntryId);
    EXPECT_EQ(PathOf(kChains), "/opt/vexalon/vxlroute.so");

    // Ids are never handed out twice, even after the entries are gone.
    ASSERT_EQ(DeinstallProvider(kChains, &error), 0);
    // A new entry's id must exceed the highest id handed out so far, even though those entries
    // were removed in between.
    ASSERT_EQ(InstallProvider(kChains, u"/x.so", chains, 1, &error), 0);
    EXPECT_GT(Enumerate().back().dwCatalogEntryId, entries[n + 2].dwCatalogEntryId);
}

TEST_F(CatalogueTest, RejectedInstallsChangeNothing) {
    const ProtocolEntry layered = LayeredEntryFrom(Enumerate()[0]);
    int error = 0;
    ASSERT_EQ(InstallProvider(kLayered, u"/a.so", &layered, 1, &error), 0);
    std::string before;
    // Taken after one successful install, so the file exists and every refusal below can be
    // compared with it byte for byte.
    ASSERT_TRUE(ReadWholeFile(CatalogueFile(), before));

    ProtocolEntry longChain = layered;
    // A chain length of 8 is refused here, and Parse refuses it as well.
    longChain.ProtocolChain.ChainLen = 8;
    ProtocolEntry unterminated = layered;
    // Filling every character leaves the name with no terminating zero.
    for (auto& c : unterminated.szProtocol) c = u'x';
    // kProviderPathLength characters leave no room for the zero in a buffer of that size.
    const std::u16string tooLong(kProviderPathLength, u'a');
    struct Case {
        const char* what;
        ProviderGuid id;
        std::u16string path;
        const ProtocolEntry* entry;
        uint32_t count;
    } cases[] = {
        {"provider already installed", kLayered, u"/b.so", &layered, 1},
        {"no entries", kChains, u"/b.so", &layered, 0},
        {"empty path", kChains, u"", &layered, 1},
        {"path too long", kChains, tooLong, &layered, 1},
        {"chain of eight", kChains, u"/b.so", &longChain, 1},
        {"name without end", kChains, u"/b.so", &unterminated, 1},
    };
    for (const auto& c : cases) {
        error = 0;
        EXPECT_EQ(InstallProvider(c.id, c.path, c.entry, c.count, &error), -1) << c.what;
        // Every refusal reports 10022 and leaves the file exactly as it was.
        EXPECT_EQ(error, 10022) << c.what;
        std::string after;
        ASSERT_TRUE(ReadWholeFile(CatalogueFile(), after));
        EXPECT_EQ(after, before) << c.what;
    }
}

TEST_F(CatalogueTest, OrderMustNameEveryEntryExactlyOnce) {
    const ProtocolEntry layered = LayeredEntryFrom(Enumerate()[0]);
    int error = 0;
    ASSERT_EQ(InstallProvider(kLayered, u"/a.so", &layered, 1, &error), 0);
    const auto ids = Ids(Enumerate());
    const std::vector<uint32_t> allButLast(ids.begin(), ids.end() - 1);
    const auto with = [&](std::vector<uint32_t> order, uint32_t id) {
        order.push_back(id);
        return order;
    };
    // An order must be a permutation of the current ids; each of these breaks that in a different
    // way.
    const std::vector<std::vector<uint32_t>> bad = {
        allButLast,                // one missing
        with(allButLast, ids[0]),  // one twice, one missing
        with(ids, ids[0]),         // one more than there are
        with(allButLast, 99999),   // unknown id
    };
    for (const auto& order : bad) {
        EXPECT_EQ(WriteProviderOrder(order.data(), static_cast<uint32_t>(order.size())), 10022);
        // A refused order leaves the listing as it was.
        EXPECT_EQ(Ids(Enumerate()), ids);
    }
    // Moves the last id, the layered entry, to the front and keeps the rest in order.
    std::vector<uint32_t> reversed = {ids.back()};
    reversed.insert(reversed.end(), allButLast.begin(), allButLast.end());
    ASSERT_EQ(WriteProviderOrder(reversed.data(), static_cast<uint32_t>(reversed.size())), 0);
    const auto entries = Enumerate();
    EXPECT_EQ(Ids(entries), reversed);
    EXPECT_TRUE(entries[0].ProviderId == kLayered);  // whole records move, not just ids
}

TEST_F(CatalogueTest, DeinstallRemovesEveryEntryOfTheProvider) {
    const auto base = Enumerate();
    ProtocolEntry chains[2] = {base[0], base[1]};
    // Link 5000 names no entry in the catalogue, yet the install is accepted.
    for (auto& c : chains) c.ProtocolChain = {2, {5000, c.dwCatalogEntryId}};
    int error = 0;
    ASSERT_EQ(InstallProvider(kChains, u"/a.so", chains, 2, &error), 0);
    ASSERT_EQ(Enumerate().size(), base.size() + 2);
    ASSERT_EQ(DeinstallProvider(kChains, &error), 0);
    // Removing the provider restores the base ids in their old order.
    EXPECT_EQ(Ids(Enumerate()), Ids(base));
    int pathError = 0;
    EXPECT_EQ(PathOf(kChains, &pathError), "<error>");
    EXPECT_EQ(pathError, 10022);
    // A second removal fails harmlessly.
    EXPECT_EQ(DeinstallProvider(kChains, &error), -1);
    EXPECT_EQ(error, 10022);
}

// Another provider that layered itself over a removed one goes on over what lay below it;
// its entries keep their ids and places.
TEST_F(CatalogueTest, DeinstallTakesTheProvidersLinksOutOfOtherChains) {
    constexpr ProviderGuid kOther = {0x0F0E0D0C, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    const auto base = Enumerate();
    const uint32_t tcp = base[0].dwCatalogEntryId;
    const uint32_t udp = base[1].dwCatalogEntryId;
    int error = 0;
    const ProtocolEntry layered = LayeredEntryFrom(base[0]);
    ASSERT_EQ(InstallProvider(kLayered, u"/ours.so", &layered, 1, &error), 0);
    const uint32_t ours = Enumerate().back().dwCatalogEntryId;
    ProtocolEntry ourChain = base[0];
    ourChain.ProtocolChain = {2, {ours, tcp}};
    ASSERT_EQ(InstallProvider(kChains, u"/ours.so", &ourChain, 1, &error), 0);
    ProtocolEntry others[3] = {base[0], base[1], base[0]};
    others[0].ProtocolChain = {3, {4990, ours, tcp}};  // other over ours
    others[1].ProtocolChain = {3, {4990, 4991, udp}};  // not through ours
    others[2].ProtocolChain = {4, {4990, ours, 4991, tcp}};
    ASSERT_EQ(InstallProvider(kOther, u"/other.so", others, 3, &error), 0);
    // The last five entries are now the layered entry, the kChains entry, and the three kOther
    // entries.
    const auto before = Enumerate();

    // Only kLayered's single entry goes; the entries of other providers keep their ids and places.
    ASSERT_EQ(DeinstallProvider(kLayered, &error), 0);
    const auto after = Enumerate();
    ASSERT_EQ(after.size(), before.size() - 1);
    const struct {
        uint32_t id;
        std::vector<uint32_t> links;
    } expected[] = {
        {before[before.size() - 4].dwCatalogEntryId, {ours, tcp}},  // cannot stand alone
        {before[before.size() - 3].dwCatalogEntryId, {4990, tcp}},
        {before[before.size() - 2].dwCatalogEntryId, {4990, 4991, udp}},
        {before[before.size() - 1].dwCatalogEntryId, {4990, 4991, tcp}},
    };
    // The last four entries after removal are compared, link by link, with the expected chains.
    for (size_t i = 0; i < 4; ++i) {
        const ProtocolEntry& e = after[after.size() - 4 + i];
        EXPECT_EQ(e.dwCatalogEntryId, expected[i].id);
        EXPECT_EQ(std::vector<uint32_t>(e.ProtocolChain.ChainEntries,
                                        e.ProtocolChain.ChainEntries + e.ProtocolChain.ChainLen),
                  expected[i].links)
            << e.dwCatalogEntryId;
    }
}

TEST_F(CatalogueTest, ProviderPathTellsTheRoomItNeeds) {
    char16_t path[8] = {};
    int length = 8;
    int error = 0;
    // With too small a buffer the call fails with 10014 and sets length to the room needed,
    // counting the zero.
    EXPECT_EQ(GetProviderPath(kBaseProviderId, path, &length, &error), -1);
    EXPECT_EQ(error, 10014);
    EXPECT_EQ(length, 33);  // "%VEXALON_LIB_DIR%/libvxsocket.so" and its zero
    char16_t room[33] = {};
    length = 33;
    // Given that room, it succeeds, and length then counts the characters without the zero.
    EXPECT_EQ(GetProviderPath(kBaseProviderId, room, &length, &error), 0);
    EXPECT_EQ(length, 32);
    EXPECT_EQ(room[32], u'\0');
}

// A damaged file is refused whole, by readers and writers alike, and stays as it was.
TEST_F(CatalogueTest, DamagedFileIsReportedAndNeverOverwritten) {
    const ProtocolEntry layered = LayeredEntryFrom(Enumerate()[0]);
    int error = 0;
    ASSERT_EQ(InstallProvider(kLayered, u"/a.so", &layered, 1, &error), 0);
    std::string good;
    ASSERT_TRUE(ReadWholeFile(CatalogueFile(), good));

    std::string flipped = good;
    // XOR with 0x40 flips exactly one bit in the middle byte.
    flipped[good.size() / 2] ^= 0x40;
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"cut in half", good.substr(0, good.size() / 2)},
        {"cut by one byte", good.substr(0, good.size() - 1)},
        {"one more byte", good + "x"},
        {"one bit changed", flipped},
        {"garbage", std::string(good.size(), '\x5a')},
        {"empty", ""},
    };
    // For each damaged file, listing, installing and reordering all refuse with kCatalogueCorrupt,
    // and none of them rewrites the file.
    for (const auto& [what, bytes] : damaged) {
        test::WriteTextFile(CatalogueFile(), bytes);
        uint32_t size = 0;
        EXPECT_EQ(EnumProtocols(nullptr, &size, &error), -1) << what;
        EXPECT_EQ(error, static_cast<int>(kCatalogueCorrupt)) << what;
        EXPECT_EQ(InstallProvider(kChains, u"/b.so", &layered, 1, &error), -1) << what;
        EXPECT_EQ(error, static_cast<int>(kCatalogueCorrupt)) << what;
        const uint32_t order[] = {1001, 1002, 1003, 1004};
        EXPECT_EQ(WriteProviderOrder(order, 4), static_cast<int>(kCatalogueCorrupt)) << what;
        EXPECT_EQ(test::ReadTextFile(CatalogueFile()), bytes) << what;
    }
}

TEST(CatalogueFormatTest, EveryShorterPrefixOfAValidFileIsRejected) {
    Catalogue c = DefaultCatalogue();
    ProtocolEntry extra = c.entries[0];
    // The extra entry takes the next id and advances the counter, keeping its id below nextEntryId
    // as Parse requires.
    extra.dwCatalogEntryId = c.nextEntryId++;
    c.entries.push_back(extra);
    const std::string bytes = Serialize(c);
    ASSERT_TRUE(Parse(bytes).ok());
    // Every strict prefix, from empty up to one byte short, must be refused.
    for (size_t n = 0; n < bytes.size(); ++n) {
        ASSERT_FALSE(Parse(std::string_view(bytes).substr(0, n)).ok()) << n;
    }
}

TEST(CatalogueFormatTest, InconsistentContentIsRejectedEvenWithAValidChecksum) {
    const auto cases = std::vector<std::pair<const char*, void (*)(Catalogue&)>>{
        {"duplicate id",
         [](Catalogue& c) { c.entries[1].dwCatalogEntryId = c.entries[0].dwCatalogEntryId; }},
        {"id not yet handed out",
         [](Catalogue& c) { c.entries[0].dwCatalogEntryId = c.nextEntryId; }},
        {"chain too long", [](Catalogue& c) { c.entries[0].ProtocolChain.ChainLen = 8; }},
        {"negative chain", [](Catalogue& c) { c.entries[0].ProtocolChain.ChainLen = -1; }},
        {"entry without provider path", [](Catalogue& c) { c.providers.clear(); }},
        {"provider twice", [](Catalogue& c) { c.providers.push_back(c.providers[0]); }},
        {"name without end",
         [](Catalogue& c) {
             for (auto& ch : c.entries[0].szProtocol) ch = u'a';
         }},
    };
    for (const auto& [what, damage] : cases) {
        Catalogue c = DefaultCatalogue();
        // The damage is done in memory before Serialize, so Parse must find it in the content
        // rather than in broken bytes.
        damage(c);
        const auto parsed = Parse(Serialize(c));
        EXPECT_FALSE(parsed.ok()) << what;
        EXPECT_EQ(parsed.error(), kCatalogueCorrupt) << what;
    }
}

TEST(CatalogueTextTest, GuidTextRoundTripsInUpperCase) {
    EXPECT_EQ(GuidText(kLayered), "{5B3C1E2A-7D41-4F6A-9C2E-0A8B4D7E1F36}");
    const auto parsed = ParseGuid("{a1e7c9d3-2b54-4e8f-8d17-6c3f0b9a2e45}");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(*parsed == kChains);
    // Refused forms, in order: empty, one digit short, no braces, non-hex digits, and a wrong
    // separator.
    for (const char* bad :
         {"", "{A1E7C9D3-2B54-4E8F-8D17-6C3F0B9A2E4}", "A1E7C9D3-2B54-4E8F-8D17-6C3F0B9A2E45",
          "{A1E7C9D3-2B54-4E8F-8D17-6C3F0B9A2EXY}", "{A1E7C9D3+2B54-4E8F-8D17-6C3F0B9A2E45}"}) {
        EXPECT_FALSE(ParseGuid(bad).has_value()) << bad;
    }
}

TEST(CatalogueTextTest, Utf16ConversionKeepsTextAndMarksBadBytes) {
    const std::string text = "路由/vxlroute.so \xF0\x9F\x8E\xAE";
    // Valid multi-byte text must survive the round trip through UTF-16 unchanged.
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
    EXPECT_EQ(Utf8ToUtf16("a\xC3"), u"a\uFFFD");          // cut-off sequence
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong form
    ProtocolEntry e{};
    // The name is cut to 255 characters, and index 255 holds the terminating zero.
    SetProtocolName(e, std::u16string(300, u'n'));
    EXPECT_EQ(ProtocolName(e).size(), 255u);
    EXPECT_EQ(e.szProtocol[255], u'\0');
}

// Installers in several processes at once: the lock keeps every change.
TEST_F(CatalogueTest, ConcurrentInstallersLoseNoChange) {
    const ProtocolEntry base = Enumerate()[0];
    constexpr int kProcesses = 6;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            ProviderGuid id = kLayered;
            // A different Data1 in each child makes every child install a distinct provider, so
            // none is refused as already installed.
            id.Data1 = static_cast<uint32_t>(i + 1);
            ProtocolEntry e = LayeredEntryFrom(base);
            int error = 0;
            // _exit ends the forked copy without running the test framework's teardown or exit
            // handlers a second time.
            _exit(InstallProvider(id, u"/p.so", &e, 1, &error) == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto entries = Enumerate();
    // Four base entries plus one entry per process, with no id appearing twice, means no install
    // was lost or overwritten.
    EXPECT_EQ(entries.size(), 4u + kProcesses);
    const auto ids = Ids(entries);
    EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), ids.size());
}

}  // namespace
