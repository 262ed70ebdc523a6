/*
 * Installs and removes a provider in the socket protocol catalogue of an isolated test system,
 * both directly through netctl and through the app's dialog-showing wrappers. The base catalogue
 * holds four entries. An install adds one hidden layered entry and one chain per base entry: the
 * chains come first, the layered entry next, and the base entries after it in their old order.
 * Tests read the catalogue back with EnumCatalogue and compare names, chains, flags and ids. They
 * also check the raw file bytes and the boxes recorded by DialogAnswerer.
 */
#include "netctl/provider_installer.h"
#include "app/provider_installer_ui.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/catalogue/catalogue.h"
#include "platform/catalogue/catalogue_text.h"
#include "platform/core/file_lock.h"
#include "tests/support/dialog_answerer.h"
#include "tests/support/temp_env.h"

using namespace vx;

namespace {

// Ids for a second provider's layered and chain entries, used to put another provider over ours.
constexpr ProviderGuid kOtherLayered = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr ProviderGuid kOtherChains = {0x55555555, 0x6666, 0x7777, {8, 8, 8, 8, 8, 8, 8, 8}};

// Fails the current test on a read error but still returns an empty list, so the caller can go on.
std::vector<ProtocolEntry> Catalogue() {
    auto entries = netctl::EnumCatalogue();
    EXPECT_TRUE(entries.has_value());
    return entries.value_or(std::vector<ProtocolEntry>{});
}

std::vector<uint32_t> Ids(const std::vector<ProtocolEntry>& entries) {
    std::vector<uint32_t> ids;
    for (const auto& e : entries) ids.push_back(e.dwCatalogEntryId);
    return ids;
}

std::string Name(const ProtocolEntry& e) {
    return catalogue::Utf16ToUtf8(catalogue::ProtocolName(e));
}

// Copies only the first ChainLen links, because the array past that length is not part of the
// chain.
std::vector<uint32_t> Chain(const ProtocolEntry& e) {
    return std::vector<uint32_t>(e.ProtocolChain.ChainEntries,
                                 e.ProtocolChain.ChainEntries + e.ProtocolChain.ChainLen);
}

// Returns the raw bytes so that tests can prove a call left the catalogue file untouched.
std::string FileText() {
    std::string bytes;
    ReadWholeFile(catalogue::CatalogueFile(), bytes);
    return bytes;
}

class ProviderInstallerTest : public ::testing::Test {
protected:
    // The program folder is marked portable before each test, so that settings and logs are kept
    // under it.
    void SetUp() override { test::MarkPortable(program_.path()); }
    std::string Path() const { return program_.path() + netctl::kProviderFileName; }
    int Install() {
        return netctl::InstallProvider(netctl::LayeredProviderId, netctl::ChainProviderId, Path(),
                                       netctl::kProviderName);
    }
    // Reads the catalogue dump that the UI wrappers write to Logs/spi_<tag>.log in the program
    // folder.
    std::string Dump(const std::string& tag) {
        return test::ReadTextFile(program_.File("Logs/spi_" + tag + ".log"));
    }

    test::IsolatedSystem system_;
    test::TempDir program_;
    test::DialogAnswerer dialogs_;
};

TEST_F(ProviderInstallerTest, InstallPutsAChainOverEachBaseEntryOnTop) {
    const auto base = Catalogue();
    // Four base entries plus one layered entry and four chains make nine. The chains take indexes
    // 0 to 3, the layered entry 4, and the base entries 5 to 8.
    ASSERT_EQ(base.size(), 4u);
    ASSERT_EQ(Install(), 0);
    const auto entries = Catalogue();
    ASSERT_EQ(entries.size(), 9u);
    const ProtocolEntry& layered = entries[4];
    EXPECT_EQ(Name(layered), "VXLRoute LSP");
    EXPECT_EQ(layered.ProtocolChain.ChainLen, 0);
    EXPECT_TRUE(layered.ProviderId == netctl::LayeredProviderId);
    EXPECT_NE(layered.dwProviderFlags & kProviderFlagHidden, 0u);
    EXPECT_EQ(layered.dwServiceFlags1 & kServiceIfsHandles, 0u);
    const struct {
        const char* name;
        int family, protocol;
    } chains[] = {{"VXLRoute TCP", AF_INET, IPPROTO_TCP},
                  {"VXLRoute UDP", AF_INET, IPPROTO_UDP},
                  {"VXLRoute TCP/IPv6", AF_INET6, IPPROTO_TCP},
                  {"VXLRoute UDP/IPv6", AF_INET6, IPPROTO_UDP}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(chains[i].name);
        const ProtocolEntry& chain = entries[i];
        EXPECT_EQ(Name(chain), chains[i].name);
        // Each chain has two links: the layered entry first, then the base entry at the same index
        // that it wraps.
        EXPECT_EQ(Chain(chain),
                  (std::vector<uint32_t>{layered.dwCatalogEntryId, base[i].dwCatalogEntryId}));
        EXPECT_EQ(chain.iAddressFamily, chains[i].family);
        EXPECT_EQ(chain.iProtocol, chains[i].protocol);
        EXPECT_TRUE(chain.ProviderId == netctl::ChainProviderId);
        EXPECT_EQ(chain.dwProviderFlags & kProviderFlagHidden, 0u);
        EXPECT_EQ(chain.dwServiceFlags1 & kServiceIfsHandles, 0u);
    }
    EXPECT_EQ(Ids({entries.begin() + 5, entries.end()}), Ids(base));  // the rest keeps its order
    EXPECT_TRUE(netctl::IsProviderInstalled(netctl::LayeredProviderId, Path()));
}

TEST_F(ProviderInstallerTest, ACatalogueWithoutIpv6EntriesGetsIpv4ChainsOnly) {
    // A catalogue written before there were IPv6 entries.
    for (const ProtocolEntry& e : Catalogue()) {
        if (e.iAddressFamily == AF_INET6) {
            catalogue::Catalogue c = catalogue::Load().value();
            std::erase_if(c.entries,
                          [](const ProtocolEntry& x) { return x.iAddressFamily == AF_INET6; });
            ASSERT_TRUE(WriteFileAtomically(catalogue::CatalogueFile(), catalogue::Serialize(c)));
            break;
        }
    }
    ASSERT_EQ(Catalogue().size(), 2u);
    ASSERT_EQ(Install(), 0);
    const auto entries = Catalogue();
    // Two base entries get two chains and one layered entry, 2 + 2 + 1 = 5, with the layered entry
    // directly after the chains.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(Name(entries[0]), "VXLRoute TCP");
    EXPECT_EQ(Name(entries[1]), "VXLRoute UDP");
    EXPECT_EQ(Name(entries[2]), "VXLRoute LSP");
}

TEST_F(ProviderInstallerTest, SecondInstallAnswersAlreadyInstalledAndChangesNothing) {
    ASSERT_EQ(app::InstallProviderUI(true, program_.path()), 0);
    const std::string before = FileText();
    // A second install returns kProviderAlreadyInstalled, yet it shows the same information box as
    // the first.
    EXPECT_EQ(app::InstallProviderUI(true, program_.path()), netctl::kProviderAlreadyInstalled);
    EXPECT_EQ(FileText(), before);
    ASSERT_EQ(dialogs_.shown().size(), 2u);
    for (const auto& box : dialogs_.shown()) {
        EXPECT_EQ(box.icon, DialogIcon::kInformation);
        EXPECT_EQ(box.text, "安装加速路由成功");
        EXPECT_EQ(box.buttons, DialogButtons::kOk);
    }
}

TEST_F(ProviderInstallerTest, AnotherLayeredProviderOnTopIsOvertakenByReorderingOnly) {
    ASSERT_EQ(Install(), 0);
    // Another provider layers itself over ours and takes the top.
    ASSERT_EQ(netctl::InstallProvider(kOtherLayered, kOtherChains, "/opt/other/lsp.so", "Other"),
              0);
    auto entries = Catalogue();
    // Our nine entries plus the other provider's layered entry and four chains give 14.
    ASSERT_EQ(entries.size(), 14u);
    EXPECT_EQ(Name(entries[0]), "Other TCP");
    EXPECT_EQ(entries[0].ProtocolChain.ChainLen, 3);  // other, ours, base
    // With another provider's chain on top, ours no longer counts as installed.
    EXPECT_FALSE(netctl::IsProviderInstalled(netctl::LayeredProviderId, Path()));

    const auto idsBefore = Ids(entries);
    // Reinstalling moves our chains back to the front. The sorted id lists match, so no entry is
    // added or removed.
    EXPECT_EQ(Install(), 0);
    entries = Catalogue();
    EXPECT_EQ(Name(entries[0]), "VXLRoute TCP");
    EXPECT_EQ(Name(entries[1]), "VXLRoute UDP");
    EXPECT_EQ(Name(entries[4]), "VXLRoute LSP");
    auto idsAfter = Ids(entries);
    std::sort(idsAfter.begin(), idsAfter.end());
    auto sortedBefore = idsBefore;
    std::sort(sortedBefore.begin(), sortedBefore.end());
    EXPECT_EQ(idsAfter, sortedBefore);  // same entries, no new ids
    EXPECT_TRUE(netctl::IsProviderInstalled(netctl::LayeredProviderId, Path()));
}

// Asked whether an installation would have anything to do, the catalogue is only read.
TEST_F(ProviderInstallerTest, LeadingTheCatalogueIsAskedWithoutChangingIt) {
    // Path comparison ignores letter case. A registration from another folder, or another
    // provider's chain on top, gives false, and the old registration stays in place.
    EXPECT_FALSE(netctl::ProviderLeadsCatalogue(netctl::LayeredProviderId, Path()))
        << "not installed";
    ASSERT_EQ(netctl::InstallProvider(netctl::LayeredProviderId, netctl::ChainProviderId,
                                      "/old/place/vxlroute.so", netctl::kProviderName),
              0);
    const auto installed = Ids(Catalogue());
    EXPECT_TRUE(
        netctl::ProviderLeadsCatalogue(netctl::LayeredProviderId, "/OLD/Place/vxlroute.so"));
    EXPECT_FALSE(netctl::ProviderLeadsCatalogue(netctl::LayeredProviderId, Path()))
        << "another folder";
    EXPECT_EQ(Ids(Catalogue()), installed) << "the other folder's registration stays";
    ASSERT_EQ(netctl::InstallProvider(kOtherLayered, kOtherChains, "/opt/other/lsp.so", "Other"),
              0);
    EXPECT_FALSE(
        netctl::ProviderLeadsCatalogue(netctl::LayeredProviderId, "/old/place/vxlroute.so"))
        << "another provider on top";
}

TEST_F(ProviderInstallerTest, ChainOverAnotherChainNeverExceedsSevenLinks) {
    // Another provider's chain of seven links leads the catalogue.
    auto base = Catalogue();
    // Copies the first base entry and gives it a seven-link chain that ends at that base entry. An
    // order listing the last entry first then moves it to the front.
    ProtocolEntry deep = base[0];
    deep.ProtocolChain = {7, {9001, 9002, 9003, 9004, 9005, 9006, base[0].dwCatalogEntryId}};
    int error = 0;
    ASSERT_EQ(catalogue::InstallProvider(kOtherChains, u"/deep.so", &deep, 1, &error), 0);
    auto entries = Catalogue();
    std::vector<uint32_t> order = {entries.back().dwCatalogEntryId};
    for (size_t i = 0; i + 1 < entries.size(); ++i) order.push_back(entries[i].dwCatalogEntryId);
    ASSERT_EQ(catalogue::WriteProviderOrder(order.data(), static_cast<uint32_t>(order.size())), 0);

    ASSERT_EQ(Install(), 0);
    entries = Catalogue();
    const ProtocolEntry& tcp = entries[0];
    ASSERT_EQ(Name(tcp), "VXLRoute TCP");
    const uint32_t layeredId = entries[4].dwCatalogEntryId;
    // Our layered id plus the seven deep links would make eight, so the last link, the base id, is
    // dropped to keep seven.
    EXPECT_EQ(Chain(tcp), (std::vector<uint32_t>{layeredId, 9001, 9002, 9003, 9004, 9005, 9006}));
}

TEST_F(ProviderInstallerTest, UninstallLeavesTheBaseCatalogueAndIsFineWhenNothingIsInstalled) {
    const auto base = Catalogue();
    // Uninstalling with nothing installed still returns 0 and shows the success box, as the first
    // recorded box shows.
    EXPECT_EQ(app::UninstallProviderUI(true, program_.path()), 0);
    ASSERT_EQ(Install(), 0);
    EXPECT_EQ(app::UninstallProviderUI(true, program_.path()), 0);
    EXPECT_EQ(Ids(Catalogue()), Ids(base));
    EXPECT_FALSE(netctl::IsProviderInstalled(netctl::LayeredProviderId, Path()));
    ASSERT_EQ(dialogs_.shown().size(), 2u);
    EXPECT_EQ(dialogs_.shown()[0].text, "卸载加速路由成功");
    EXPECT_EQ(dialogs_.shown()[1].text, "卸载加速路由成功");
}

TEST_F(ProviderInstallerTest, RegistrationFromAnotherFolderIsRemovedAndInstalledAfresh) {
    ASSERT_EQ(netctl::InstallProvider(netctl::LayeredProviderId, netctl::ChainProviderId,
                                      "/old/place/vxlroute.so", netctl::kProviderName),
              0);
    const auto old = Catalogue();
    // A difference in letter case alone is the same registration.
    EXPECT_TRUE(netctl::IsProviderInstalled(netctl::LayeredProviderId, "/OLD/Place/vxlroute.so"));
    EXPECT_FALSE(netctl::IsProviderInstalled(netctl::LayeredProviderId, Path()));
    EXPECT_EQ(Catalogue().size(), 4u);  // removed

    ASSERT_EQ(Install(), 0);
    const auto fresh = Catalogue();
    // Fresh entries get new, higher ids rather than reusing the removed ones.
    EXPECT_GT(fresh[4].dwCatalogEntryId, old[4].dwCatalogEntryId);
    EXPECT_TRUE(netctl::IsProviderInstalled(netctl::LayeredProviderId, Path()));
}

TEST_F(ProviderInstallerTest, DumpShowsEachEntryInElevenLines) {
    ASSERT_EQ(Install(), 0);
    std::vector<std::string> lines;
    netctl::DumpCatalogue(lines);
    const auto entries = Catalogue();
    // Each entry takes eleven lines: id, name, provider id, path, service flags, provider flags,
    // family, protocol, entry kind, chain entries, and a blank separator.
    ASSERT_EQ(lines.size(), entries.size() * 11);
    const std::string layeredId = std::to_string(entries[4].dwCatalogEntryId);
    const std::vector<std::string> tcpChain(lines.begin(), lines.begin() + 11);
    EXPECT_EQ(tcpChain,
              (std::vector<std::string>{std::to_string(entries[0].dwCatalogEntryId), "VXLRoute TCP",
                                        "{A1E7C9D3-2B54-4E8F-8D17-6C3F0B9A2E45}", Path(),
                                        "ServiceFlags: 102", "ProviderFlags: 8", "PF_INET", "TCP",
                                        "Chain", "Entries:" + layeredId + ", 1001", ""}));
    const std::vector<std::string> tcp6Chain(lines.begin() + 22, lines.begin() + 33);
    EXPECT_EQ(tcp6Chain[1], "VXLRoute TCP/IPv6");
    EXPECT_EQ(tcp6Chain[6], "PF_INET6");
    EXPECT_EQ(tcp6Chain[9], "Entries:" + layeredId + ", 1003");
    const std::vector<std::string> layered(lines.begin() + 44, lines.begin() + 55);
    EXPECT_EQ(layered[2], "{5B3C1E2A-7D41-4F6A-9C2E-0A8B4D7E1F36}");
    EXPECT_EQ(layered[8], "LSP:");
    EXPECT_EQ(layered[9], "Entries:");
    const std::vector<std::string> baseUdp(lines.begin() + 66, lines.begin() + 77);
    EXPECT_EQ(baseUdp,
              (std::vector<std::string>{
                  "1002", "Vexalon UDP/IPv4", catalogue::GuidText(catalogue::kBaseProviderId),
                  "%VEXALON_LIB_DIR%/libvxsocket.so", "ServiceFlags: 132617", "ProviderFlags: 8",
                  "PF_INET", "UDP", "BSP:", "Entries:1002", ""}));
}

TEST_F(ProviderInstallerTest, UserOperationsLeaveDumpsBeforeAndAfter) {
    ASSERT_EQ(app::InstallProviderUI(false, program_.path()), 0);
    EXPECT_EQ(Dump("install_before").find("VXLRoute"), std::string::npos);
    EXPECT_NE(Dump("install_after").find("VXLRoute LSP"), std::string::npos);
    ASSERT_EQ(app::UninstallProviderUI(false, program_.path()), 0);
    EXPECT_NE(Dump("deinstall_before").find("VXLRoute LSP"), std::string::npos);
    EXPECT_EQ(Dump("deinstall_after").find("VXLRoute"), std::string::npos);
    EXPECT_TRUE(dialogs_.shown().empty());  // not interactive: no box
}

TEST_F(ProviderInstallerTest, DamagedCatalogueIsReportedAndLeftAlone) {
    ASSERT_EQ(Install(), 0);
    const std::string good = FileText();
    // Half the file is cut off, so the catalogue no longer parses.
    const std::string damaged = good.substr(0, good.size() / 2);
    test::WriteTextFile(catalogue::CatalogueFile(), damaged);

    EXPECT_FALSE(netctl::EnumCatalogue().has_value());
    EXPECT_FALSE(netctl::IsProviderInstalled(netctl::LayeredProviderId, Path()));
    EXPECT_EQ(netctl::UninstallProvider(netctl::LayeredProviderId), -1);
    EXPECT_EQ(app::InstallProviderUI(true, program_.path()), -1);
    // No call rewrites a catalogue it cannot read.
    EXPECT_EQ(FileText(), damaged);
    ASSERT_EQ(dialogs_.shown().size(), 1u);
    EXPECT_EQ(dialogs_.shown()[0].icon, DialogIcon::kError);
    EXPECT_EQ(dialogs_.shown()[0].text, "发生错误：-1");
}

TEST_F(ProviderInstallerTest, WithoutABaseTcpEntryNothingIsInstalled) {
    int error = 0;
    // Removing the base provider clears the whole catalogue, so no base TCP entry is left to chain
    // over.
    ASSERT_EQ(catalogue::DeinstallProvider(catalogue::kBaseProviderId, &error), 0);
    EXPECT_EQ(Install(), -1);
    EXPECT_TRUE(Catalogue().empty());
}

TEST_F(ProviderInstallerTest, DumpThatCannotBeWrittenStopsBeforeAnyChange) {
    // A file named Logs keeps the dump from being written.
    test::WriteTextFile(program_.File("Logs"), "a file where the folder belongs");
    const int result = app::InstallProviderUI(true, program_.path());
    EXPECT_NE(result, 0);
    EXPECT_NE(result, netctl::kProviderAlreadyInstalled);
    // The base catalogue is still readable although its file was never created, so the install
    // stopped before writing anything.
    EXPECT_EQ(Catalogue().size(), 4u);
    EXPECT_NE(access(catalogue::CatalogueFile().c_str(), F_OK), 0);
    ASSERT_EQ(dialogs_.shown().size(), 1u);
    EXPECT_EQ(dialogs_.shown()[0].text, "发生错误：" + std::to_string(result));
}

}  // namespace
