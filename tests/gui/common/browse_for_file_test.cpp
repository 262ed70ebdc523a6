#include "gui/common/browse_for_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>

#include <functional>

#include "tests/support/temp_env.h"

namespace vx {
namespace {

// Acts on the dialog once it is up, as a user would.
void WhenDialogOpens(const std::function<void(QFileDialog&)>& act) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(*dialog);
        }
    });
    timer->start(10);
}

class BrowseForFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        static QApplication app(argc, argv);
    }
    test::TempDir dir_;
};

TEST_F(BrowseForFileTest, StartsInTheFolderOfTheGivenFileAndReturnsTheChoice) {
    test::WriteTextFile(dir_.File("games/run.sh"), "#!/bin/sh\n");
    QString seen;
    WhenDialogOpens([&](QFileDialog& dialog) {
        seen = dialog.directory().absolutePath();
        dialog.selectFile(QString::fromStdString(dir_.File("games/run.sh")));
        static_cast<QDialog&>(dialog).accept();
    });
    std::string chosen = BrowseForFile("Programs (*.sh);;All files (*)", dir_.File("games/old.sh"));
    EXPECT_EQ(seen.toStdString() + "/", dir_.File("games/"));
    EXPECT_EQ(chosen, dir_.File("games/run.sh"));
}

TEST_F(BrowseForFileTest, CancelGivesNothing) {
    WhenDialogOpens([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(BrowseForFile("All files (*)", dir_.File("x")), "");
}

}  // namespace
}  // namespace vx
