/*
 * Drives BrowseForFile through a real QFileDialog under the offscreen platform. The handler given
 * to WhenModalOpens acts on the dialog as it opens, either choosing a file or cancelling. The test
 * then compares the folder the dialog began in and the path returned.
 */
#include "gui/common/browse_for_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDir>
#include <QFileDialog>

#include "tests/gui/support/modal_helpers.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

class BrowseForFileTest : public ::testing::Test {
protected:
    // Sets the platform before the application exists and overwrites any choice from the
    // environment, since the platform is fixed once the application runs.
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        test::FormApplication();
    }
    test::TempDir dir_;
};

TEST_F(BrowseForFileTest, StartsInTheFolderOfTheGivenFileAndReturnsTheChoice) {
    test::WriteTextFile(dir_.File("games/run.sh"), "#!/bin/sh\n");
    QString seen;
    test::WhenModalOpens<QFileDialog>([&](QFileDialog& dialog) {
        seen = dialog.directory().absolutePath();
        dialog.selectFile(QString::fromStdString(dir_.File("games/run.sh")));
        static_cast<QDialog&>(dialog).accept();
    });
    std::string chosen = BrowseForFile("Programs (*.sh);;All files (*)", dir_.File("games/old.sh"));
    // absolutePath has no trailing slash. The folder is that of old.sh even though that file was
    // never written.
    EXPECT_EQ(seen.toStdString() + "/", dir_.File("games/"));
    EXPECT_EQ(chosen, dir_.File("games/run.sh"));
}

TEST_F(BrowseForFileTest, CancelGivesNothing) {
    test::WhenModalOpens<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(BrowseForFile("All files (*)", dir_.File("x")), "");
}

}  // namespace
}  // namespace vx
