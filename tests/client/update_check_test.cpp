/*
 * Tests the update check. IsProgramFile decides whether an offered name belongs to the program.
 * SelectUpdates compares each offered file's checksum with the local copy to choose what to
 * request, and which newer program files to announce only. The fixture's folder holds one matching
 * file, two stale ones, one missing file and a folder where a file should be. The cases vary the
 * debug and packaged flags.
 */
#include "client/update_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "client/wire/checksum.h"
#include "tests/support/temp_env.h"

namespace vx::client {
namespace {

uint16_t Sum(const std::string& text) {
    return wire::Checksum(text.data(), text.size());
}

TEST(UpdateCheckTest, ProgramFiles) {
    struct Case {
        const char* name;
        bool program;
    } cases[] = {
        {"Vexalon.exe", true}, {"VXLROUTE.DLL", true}, {"vxlroute.so", true},
        {"Vexalon", true},     {"vexalon", true},      {"routes.dat", false},
        {"games.dat", false},  {"exe", false},         {"Vexalon.ini", false},
    };
    // Matching ignores case. A .exe, .dll or .so extension marks a program file, as does the bare
    // program name; "exe" alone, with no dot, does not.
    for (const auto& c : cases) EXPECT_EQ(IsProgramFile(c.name, "Vexalon"), c.program) << c.name;
    EXPECT_FALSE(IsProgramFile("Vexalon", "")) << "without a program name only extensions count";
}

// The local folder holds routes.dat as published, an older games.dat and an older program;
// readme.txt is missing and a folder stands where news.dat would be.
class UpdateSelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::WriteTextFile(dir_.File("routes.dat"), "[Routes]\nLogin=127.0.0.1\n");
        test::WriteTextFile(dir_.File("games.dat"), "old games");
        test::WriteTextFile(dir_.File("Vexalon.exe"), "old program");
        // Writing news.dat/keep makes news.dat a folder, which is requested like a missing file.
        test::WriteTextFile(dir_.File("news.dat/keep"), "a folder, not the file");
        offered_ = {{"routes.dat", Sum("[Routes]\nLogin=127.0.0.1\n")},
                    {"games.dat", Sum("new games")},
                    {"Vexalon.exe", Sum("new program")},
                    {"readme.txt", Sum("readme")},
                    {"news.dat", Sum("news")}};
    }
    std::vector<std::string> Names(const FileList& list) {
        std::vector<std::string> names;
        for (const auto& entry : list) names.push_back(entry.name);
        return names;
    }
    test::TempDir dir_;
    FileList offered_;
};

TEST_F(UpdateSelectionTest, RequestsWhatDiffersOrIsMissing) {
    struct Case {
        const char* what;
        bool debug, packaged;
        std::vector<std::string> request, newer;
    } cases[] = {
        {"as published", false, false, {"games.dat", "Vexalon.exe", "readme.txt", "news.dat"}, {}},
        {"debug=1 leaves out program files",
         true,
         false,
         {"games.dat", "readme.txt", "news.dat"},
         {}},
        {"packaged: a newer program is only announced",
         false,
         true,
         {"games.dat", "readme.txt", "news.dat"},
         {"Vexalon.exe"}},
        {"debug and packaged", true, true, {"games.dat", "readme.txt", "news.dat"}, {}},
    };
    // Requests keep the offered order and leave out routes.dat, which matches. Debug drops stale
    // program files entirely, packaged moves them to newerPrograms instead of requesting them, and
    // with both set debug decides.
    for (const auto& c : cases) {
        UpdateSelection got =
            SelectUpdates(offered_, dir_.path(), dir_.path(), "Vexalon", c.debug, c.packaged);
        EXPECT_EQ(Names(got.request), c.request) << c.what;
        EXPECT_EQ(got.newerPrograms, c.newer) << c.what;
    }
    // The server's checksum goes with each request.
    auto got = SelectUpdates(offered_, dir_.path(), dir_.path(), "Vexalon", false, false);
    // offered_[1] is games.dat, the first file that needs a request; the whole entry, server
    // checksum included, is copied.
    EXPECT_EQ(got.request[0], offered_[1]);
}

TEST_F(UpdateSelectionTest, MatchingFilesSignInWithoutRequest) {
    FileList same{{"routes.dat", Sum("[Routes]\nLogin=127.0.0.1\n")}};
    EXPECT_TRUE(
        SelectUpdates(same, dir_.path(), dir_.path(), "Vexalon", false, false).request.empty());
    // An empty offer requests nothing.
    EXPECT_TRUE(
        SelectUpdates({}, dir_.path(), dir_.path(), "Vexalon", false, false).request.empty());
    // A matching program file is neither requested nor announced.
    test::WriteTextFile(dir_.File("Vexalon"), "current");
    // "Vexalon" has no extension and counts as a program file only because it equals the program
    // name.
    auto got = SelectUpdates({{"Vexalon", Sum("current")}}, dir_.path(), dir_.path(), "Vexalon",
                             false, true);
    EXPECT_TRUE(got.request.empty());
    EXPECT_TRUE(got.newerPrograms.empty());
}

// Installed, data files lie in the user's data folder and program files beside the program:
// each is compared where it lives.
TEST(UpdateFoldersTest, DataAndProgramFilesAreComparedWhereTheyLive) {
    test::TempDir data, program;
    test::WriteTextFile(data.File("routes.dat"), "routes");
    test::WriteTextFile(data.File("Vexalon"), "stale copy in the wrong place");
    test::WriteTextFile(program.File("Vexalon"), "current");
    test::WriteTextFile(program.File("routes.dat"), "stale copy in the wrong place");
    FileList offered{{"routes.dat", Sum("routes")}, {"Vexalon", Sum("current")}};
    // Data files are compared in the first folder and program files in the second, so the stale
    // copies placed in the other folder are never looked at.
    auto got = SelectUpdates(offered, data.path(), program.path(), "Vexalon", false, true);
    EXPECT_TRUE(got.request.empty());
    EXPECT_TRUE(got.newerPrograms.empty());
}

}  // namespace
}  // namespace vx::client
