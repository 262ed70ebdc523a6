/*
 * Tests the client's data-file helpers without any network. Covered are reading the server list
 * and nodes from routes.dat, parsing node values, building, saving and parsing the login file, and
 * mapping download names to paths inside a folder. Each case table pairs an input with the
 * expected result and prints the case text on failure.
 */
#include "client/data_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "client/wire/substitution.h"
#include "tests/support/temp_env.h"

namespace vx::client {
namespace {

using Strings = std::vector<std::string>;

TEST(RoutesFile, ServerListAndNodes) {
    struct Case {
        const char* what;
        const char* text;  // nullptr: no routes.dat at all
        Strings servers;
        size_t nodes;
    } cases[] = {
        {"missing file", nullptr, {"127.0.0.1"}, 0},
        {"no Routes section", "[Other]\na=b\n", {"127.0.0.1"}, 0},
        {"one line: a server, no node",
         "[Routes]\nLogin = login.vexalon.example\n",
         {"127.0.0.1", "login.vexalon.example"},
         0},
        {"server and two nodes",
         "[routes]\nLogin=10.9.8.7\nShanghai 1=10.0.0.1:8080\nBeijing=10.0.0.2\n",
         {"127.0.0.1", "10.9.8.7", "10.0.0.1:8080", "10.0.0.2"},
         2},
    };
    // A fresh folder per case keeps one case's routes.dat from reaching the next.
    for (const auto& c : cases) {
        test::TempDir dir;
        if (c.text != nullptr)
            test::WriteTextFile(dir.File("routes.dat"), c.text);
        EXPECT_EQ(LoadServerList(dir.path()), c.servers) << c.what;
        EXPECT_EQ(LoadNodeList(dir.path()).size(), c.nodes) << c.what;
    }
}

TEST(RoutesFile, NodeAddressAndPort) {
    struct Case {
        const char* value;
        const char* address;
        int port;
    } cases[] = {
        {"10.0.0.1:8080", "10.0.0.1", 8080}, {"10.0.0.1", "10.0.0.1", 0},
        {"10.0.0.1:x", "10.0.0.1", 0},       {"10.0.0.1:", "10.0.0.1", 0},
        {"10.0.0.1:80:90", "10.0.0.1", 0},   {"10.0.0.1:70000", "10.0.0.1", 0},
        {"10.0.0.1:-1", "10.0.0.1", 0},      {"node.example:443", "node.example", 443},
    };
    // The address before the first colon is always kept. A port is kept only for a single colon
    // followed by a number up to 65535; a second colon, a sign, text, an empty part or 70000 give
    // 0.
    for (const auto& c : cases) {
        RouteNode node = ParseNodeValue("name", c.value);
        EXPECT_EQ(node.address, c.address) << c.value;
        EXPECT_EQ(node.port, c.port) << c.value;
    }
    test::TempDir dir;
    // Spaces around the key and the value are trimmed, while the space inside the node name stays.
    test::WriteTextFile(dir.File("routes.dat"), "[Routes]\nLogin=x\nShanghai 1 = 10.0.0.1:8080\n");
    auto nodes = LoadNodeList(dir.path());
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].name, "Shanghai 1");
    EXPECT_EQ(nodes[0].address, "10.0.0.1");
    EXPECT_EQ(nodes[0].port, 8080);
}

// Yields 0, 1, …, 254 and wraps, so the filler never produces 255, which the layout test checks.
FillerSource CountingFiller() {
    return [n = 0]() mutable { return static_cast<uint8_t>(n++ % 255); };
}

TEST(LoginFile, LayoutAndSizes) {
    std::string file = BuildLoginFile("alice", "secret", CountingFiller());
    ASSERT_EQ(file.size(), 1024u);
    std::string clear = file;
    // Applying Substitute to the built file yields the clear layout checked below.
    wire::Substitute(reinterpret_cast<uint8_t*>(clear.data()), clear.size());
    // At offset 18 come the account and the password, each as a two-byte length (5, then 6, low
    // byte first) followed by its bytes: 2 + 5 + 2 + 6 = 15 bytes, ending at 33.
    EXPECT_EQ(clear.substr(18, 15), std::string("\x05\x00"
                                                "alice"
                                                "\x06\x00"
                                                "secret",
                                                15));
    // Byte 0 holds 0 and byte 1023 holds 1023 % 255 = 3, so the filler value at each position
    // equals its index. One filler value is drawn per position across all 1024 bytes.
    EXPECT_EQ(static_cast<uint8_t>(clear[0]), 0);
    EXPECT_EQ(static_cast<uint8_t>(clear[1023]), 1023 % 255) << "filler to the end";
    for (unsigned char c : clear.substr(33)) EXPECT_NE(c, 255) << "filler stays below 255";

    // Large credentials grow past 1024 bytes: 18 header bytes plus 2 + 600 for each field gives
    // 1222, with no filler after them.
    EXPECT_EQ(BuildLoginFile(std::string(600, 'a'), std::string(600, 'p'), CountingFiller()).size(),
              18u + 602u + 602u);
    // Empty credentials still give the full 1024 bytes.
    EXPECT_EQ(BuildLoginFile("", "", CountingFiller()).size(), 1024u);
}

TEST(LoginFile, RoundTripsAndOnlyTheOwnerMayReadIt) {
    test::TempDir dir;
    std::string account, password;
    // Loading from a folder with no Login.dat gives empty strings.
    LoadLogin(dir.path(), account, password);
    EXPECT_EQ(account, "");
    EXPECT_EQ(password, "");

    struct Case {
        std::string account, password;
    } cases[] = {{"alice", "secret"},
                 {"", ""},
                 {std::string(600, 'a'), std::string(600, 'p')},
                 {"用户", std::string("p\0w", 3)}};
    // The cases include non-ASCII text and an embedded NUL, so the fields are delimited by their
    // lengths and not by terminators.
    for (const auto& c : cases) {
        ASSERT_TRUE(SaveLogin(dir.path(), c.account, c.password, CountingFiller()));
        LoadLogin(dir.path(), account, password);
        EXPECT_EQ(account, c.account);
        EXPECT_EQ(password, c.password);
    }
    struct stat info;
    ASSERT_EQ(stat(dir.File("Login.dat").c_str(), &info), 0);
    // The mode is checked after the last save, which rewrote an existing file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(LoginFile, DamagedFileYieldsWhatItsLengthsDescribe) {
    std::string account = "x", password = "y";
    // Input too short for the header clears both outputs rather than leaving x and y.
    ParseLoginFile("short", account, password);
    EXPECT_EQ(account, "");
    EXPECT_EQ(password, "");

    std::string file = BuildLoginFile("alice", "secret", CountingFiller());
    // 26 bytes keep 18 + 2 + 5 = 25 bytes through the whole account plus one byte of the password
    // length. The account survives and the password comes back empty.
    file.resize(26);  // the password is gone, the account is cut
    ParseLoginFile(file, account, password);
    EXPECT_EQ(account, "alice");
    EXPECT_EQ(password, "");
}

// An accepted name may hold forward-slash subfolders. It may not be empty or start with a slash,
// and it may not contain an empty, . or .. segment, a backslash or a NUL. "..routes" passes
// because no segment is exactly "..".
TEST(DownloadPath, RefusesNamesThatLeaveTheFolder) {
    struct Case {
        std::string name;
        bool accepted;
    } cases[] = {
        {"routes.dat", true},
        {"games.dat", true},
        {"skins/Vexalon.skn", true},
        {"..routes", true},
        {"", false},
        {"/etc/passwd", false},
        {"../Vexalon", false},
        {"skins/../../x", false},
        {"..", false},
        {".", false},
        {"./routes.dat", false},
        {"skins//x", false},
        {"skins/", false},
        {"..\\..\\x", false},
        {"a\\b", false},
        {std::string("ok\0/../../x", 11), false},
    };
    for (const auto& c : cases) {
        // The folder is passed with its trailing slash, so an accepted path is a plain
        // concatenation with .$$$ appended.
        auto path = DownloadPath("/opt/vexalon/", c.name);
        EXPECT_EQ(path.has_value(), c.accepted) << c.name;
        if (path) {
            EXPECT_EQ(*path, "/opt/vexalon/" + c.name + ".$$$");
        }
    }
}

}  // namespace
}  // namespace vx::client
