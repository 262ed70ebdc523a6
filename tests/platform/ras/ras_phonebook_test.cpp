/*
 * Tests the phonebook reader, the client command-line builder and the server address check.
 * ReadPhonebookEntry parses one named section of a book into a PhonebookEntry. ClientArguments
 * turns that entry, a server address and the device, socket and log names into the client's
 * argument list. IsValidPhoneNumber screens the address before it can reach that list. Each
 * fixture test writes its own book in a fresh temporary folder, so no state is shared between
 * tests.
 */
#include "platform/ras/ras_phonebook.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ras/ras.h"
#include "tests/support/temp_env.h"

namespace vx::ras {
namespace {

// The value after `option` in an argument list, empty when absent.
std::vector<std::string> After(const std::vector<std::string>& args, const std::string& option,
                               size_t count) {
    // The loop stops while a whole run of `count` values still fits after position i, so an option
    // too near the end is skipped. For example, {"--dev","x"} with count 1 gives {"x"}, and
    // {"x","--dev"} gives nothing.
    std::vector<std::string> found;
    for (size_t i = 0; i + count < args.size(); ++i)
        if (args[i] == option)
            found.insert(found.end(), args.begin() + static_cast<long>(i) + 1,
                         args.begin() + static_cast<long>(i + 1 + count));
    return found;
}

class PhonebookTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string book = dir.File("VEXALON.CFG");
};

TEST_F(PhonebookTest, ReadsTheEntryAndResolvesTheCertificateBesideTheBook) {
    test::WriteTextFile(
        book,
        "[vpn]\nVpnStrategy=3\nPort=1195\nCaFile=nodes-ca.crt\nServerName=node\n"
        "Cipher=AES-256-GCM\nServerPollTimeout=4\nDialTimeout=20\nProgram=/bin/true\n");
    // The book's section is "[vpn]" but "VPN" is found, so section names match regardless of case.
    auto entry = ReadPhonebookEntry(book, "VPN");
    ASSERT_TRUE(entry.ok()) << entry.error();
    EXPECT_EQ(entry->strategy, 3);
    EXPECT_EQ(entry->port, 1195);
    // A relative CaFile is resolved against the folder holding the book, not against the working
    // directory.
    EXPECT_EQ(entry->caFile, dir.path() + "nodes-ca.crt");
    EXPECT_EQ(entry->serverName, "node");
    EXPECT_EQ(entry->cipher, "AES-256-GCM");
    EXPECT_EQ(entry->serverPollTimeout, 4u);
    EXPECT_EQ(entry->dialTimeout, 20u);
    EXPECT_EQ(entry->program, "/bin/true");
}

TEST_F(PhonebookTest, UnusableBooksAndEntriesGiveTheirDialErrors) {
    // Nothing has been written yet, so the book itself cannot be opened.
    EXPECT_EQ(ReadPhonebookEntry(book, "VPN").error(), kErrorCannotOpenPhonebook);
    test::WriteTextFile(book, "[Other]\nCaFile=/ca.crt\n");
    EXPECT_EQ(ReadPhonebookEntry(book, "VPN").error(), kErrorCannotFindPhonebookEntry);
    // The cases are a strategy outside 1 to 3, a port above 65535, a missing CaFile and a zero
    // dial timeout. Every one is rejected with the same code.
    for (const char* bad :
         {"[VPN]\nVpnStrategy=4\nCaFile=/ca.crt\n", "[VPN]\nPort=70000\nCaFile=/ca.crt\n",
          "[VPN]\nVpnStrategy=2\n", "[VPN]\nDialTimeout=0\nCaFile=/ca.crt\n"}) {
        SCOPED_TRACE(bad);
        test::WriteTextFile(book, bad);
        EXPECT_EQ(ReadPhonebookEntry(book, "VPN").error(), 625u);
    }
}

TEST_F(PhonebookTest, StrategyChoosesTheTransports) {
    struct Case {
        int strategy;
        std::vector<std::string> remotes;
    };
    // Strategy 1 is UDP only, 2 is UDP then TCP in that order, and 3 is TCP only. With no Port
    // set, 1194 is used.
    const Case cases[] = {
        {1, {"--remote", "10.0.0.1", "1194", "udp"}},
        {2, {"--remote", "10.0.0.1", "1194", "udp", "--remote", "10.0.0.1", "1194", "tcp-client"}},
        {3, {"--remote", "10.0.0.1", "1194", "tcp-client"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strategy);
        PhonebookEntry entry;
        entry.strategy = c.strategy;
        entry.caFile = "/ca.crt";
        entry.program = "/usr/sbin/openvpn";
        const auto args =
            ClientArguments(entry, "10.0.0.1", {"vxl00010000", "/run/x.sock", "/run/x.log"});
        std::vector<std::string> remotes;
        // Each "--remote" is collected with its three following values: address, port and
        // protocol.
        for (size_t i = 0; i < args.size(); ++i)
            if (args[i] == "--remote")
                remotes.insert(remotes.end(), args.begin() + static_cast<long>(i),
                               args.begin() + static_cast<long>(i) + 4);
        EXPECT_EQ(remotes, c.remotes);
        // The entry's program is the first argument, so it is what gets run.
        EXPECT_EQ(args.front(), "/usr/sbin/openvpn");
        EXPECT_EQ(After(args, "--dev", 1), std::vector<std::string>{"vxl00010000"});
        EXPECT_EQ(After(args, "--management", 2),
                  (std::vector<std::string>{"/run/x.sock", "unix"}));
        // Credentials come over the channel only: the option takes no file.
        EXPECT_EQ(After(args, "--auth-user-pass", 1), std::vector<std::string>{"--auth-retry"});
        // Passwords are asked for over the management socket, not read from a file.
        EXPECT_NE(std::find(args.begin(), args.end(), "--management-query-passwords"), args.end());
        EXPECT_NE(std::find(args.begin(), args.end(), "--route-nopull"), args.end());
    }
}

// Addresses and host names pass. An empty string, a leading dash that would read as an option,
// whitespace, an embedded newline and a semicolon are all refused.
TEST(PhoneNumberTest, OnlyAddressesAndHostNames) {
    for (const char* good : {"10.0.0.1", "node1.vexalon.example", "2001:db8::1"})
        EXPECT_TRUE(IsValidPhoneNumber(good));
    for (const char* bad : {"", "-x", "--config", "a b", "10.0.0.1\n--up", "x;y"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(IsValidPhoneNumber(bad));
    }
}

}  // namespace
}  // namespace vx::ras
