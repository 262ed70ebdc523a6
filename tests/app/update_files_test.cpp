/*
 * Tests ApplyUpdates in a temporary directory. Each download lies beside its target as name plus
 * ".$$$", holding compressed content. Applying it unpacks the content into the target, keeps the
 * replaced file as ".old" and removes the download. The outcome lists applied and failed names and
 * tells whether the program named by the second argument was replaced.
 */
#include "app/update_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "client/wire/compressed_file.h"
#include "tests/support/temp_env.h"

namespace vx::app {
namespace {

bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

class ApplyUpdatesTest : public ::testing::Test {
protected:
    void Download(const std::string& name, const std::string& content) {
        // The ".$$$" file holds the compressed form, which ApplyUpdates unpacks into the target
        // name.
        test::WriteTextFile(dir_.File(name + ".$$$"), wire::CompressContent(content));
    }
    test::TempDir dir_;
};

TEST_F(ApplyUpdatesTest, ReplacesFilesAndKeepsThePreviousVersion) {
    test::WriteTextFile(dir_.File("routes.dat"), "old routes");
    // The existing ".old" is overwritten by the current file, so only one previous version is
    // kept.
    test::WriteTextFile(dir_.File("routes.dat.old"), "older routes");
    Download("routes.dat", "new routes");
    Download("games.dat", "new games");
    std::vector<std::string> reported;
    auto outcome = ApplyUpdates(dir_.path(), "Vexalon",
                                [&](const std::string& name) { reported.push_back(name); });

    // The callback reports each applied file, in the order outcome.applied lists them.
    EXPECT_EQ(reported, (std::vector<std::string>{"games.dat", "routes.dat"}));
    EXPECT_EQ(outcome.applied, reported);
    EXPECT_TRUE(outcome.failed.empty());
    EXPECT_FALSE(outcome.programReplaced);
    EXPECT_EQ(test::ReadTextFile(dir_.File("routes.dat")), "new routes");
    EXPECT_EQ(test::ReadTextFile(dir_.File("routes.dat.old")), "old routes");
    EXPECT_EQ(test::ReadTextFile(dir_.File("games.dat")), "new games");
    // A file that had no previous version leaves no ".old".
    EXPECT_FALSE(Exists(dir_.File("games.dat.old")));
    EXPECT_FALSE(Exists(dir_.File("routes.dat.$$$")));
    EXPECT_FALSE(Exists(dir_.File("games.dat.$$$")));
}

TEST_F(ApplyUpdatesTest, TellsWhenTheProgramItselfWasReplacedAndKeepsItExecutable) {
    test::WriteTextFile(dir_.File("Vexalon"), "old program");
    ASSERT_EQ(chmod(dir_.File("Vexalon").c_str(), 0755), 0);
    // Both downloads name the program, since "vexalon" matches "Vexalon" when case is ignored.
    Download("vexalon", "new program");  // names compare ignoring case
    Download("Vexalon", "new program");
    auto outcome = ApplyUpdates(dir_.path(), "Vexalon");
    EXPECT_TRUE(outcome.programReplaced);
    struct stat info;
    ASSERT_EQ(stat(dir_.File("Vexalon").c_str(), &info), 0);
    // The new program keeps the executable mode the old one had.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_EQ(test::ReadTextFile(dir_.File("Vexalon.old")), "old program");
}

TEST_F(ApplyUpdatesTest, DamagedDownloadLeavesTheOldFileInPlace) {
    test::WriteTextFile(dir_.File("games.dat"), "good games");
    std::string packed = wire::CompressContent(std::string(50000, 'g'));
    // Cutting the last 10 bytes of the packed content makes unpacking fail.
    test::WriteTextFile(dir_.File("games.dat.$$$"), packed.substr(0, packed.size() - 10));
    Download("routes.dat", "new routes");
    auto outcome = ApplyUpdates(dir_.path(), "Vexalon");

    // One damaged download doesn't stop routes.dat from being applied.
    EXPECT_EQ(outcome.failed, std::vector<std::string>{"games.dat"});
    EXPECT_EQ(outcome.applied, std::vector<std::string>{"routes.dat"});
    EXPECT_EQ(test::ReadTextFile(dir_.File("games.dat")), "good games");
    EXPECT_FALSE(Exists(dir_.File("games.dat.old")));
    // The damaged download is removed, and no ".new" file is left behind.
    EXPECT_FALSE(Exists(dir_.File("games.dat.$$$")));
    EXPECT_FALSE(Exists(dir_.File("games.dat.new")));
}

}  // namespace
}  // namespace vx::app
