// The game parameters dialog as the user sees it: what a stored launch line fills in, what
// "确认" and "取消" give back, the refusal of a path that names no file, and the program
// chooser behind "浏览", which offers folders and runnable files only.
#include "gui/games/game_param_form.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFileDialog>
#include <QFileSystemModel>
#include <QTest>

#include "games/game_texts.h"
#include "gui/games/program_chooser.h"
#include "tests/gui/support/modal_helpers.h"
#include "tests/support/dialog_answerer.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

class GameParamFormTest : public ::testing::Test {
protected:
    // Each test gets a fresh TempDir holding one runnable script and one plain file, both inside a
    // folder whose name contains a space. Calling FormApplication first makes sure the one
    // QApplication exists before any widget is built; later calls return the same static instance.
    GameParamFormTest() {
        test::FormApplication();
        test::WriteTextFile(program_, "#!/bin/sh\n");
        // The execute bits are set explicitly so the difference between program_ and plain_ does
        // not depend on the mode WriteTextFile happens to create; the Browse and chooser tests
        // rely on that difference.
        chmod(program_.c_str(), 0755);
        test::WriteTextFile(plain_, "not a program\n");
        chmod(plain_.c_str(), 0644);
    }

    test::TempDir dir_;
    // Members are initialised in declaration order, so dir_ is constructed before program_ and
    // plain_ ask it for paths; moving these above dir_ would call File on a TempDir that does not
    // exist yet.
    const std::string program_ = dir_.File("game folder/run game");
    const std::string plain_ = dir_.File("game folder/readme.txt");
};

TEST_F(GameParamFormTest, AStoredLineFillsTheFormAndComesBackUnchangedOnConfirm) {
    struct Case {
        std::string stored;
        std::string path, parameters;
        bool compatible;
        std::string confirmed;  // the line "确认" gives without a change
    };
    const std::string quoted = "\"" + program_ + "\"";
    // A stored line is the quoted path, a space, the parameters, and an optional "|1" that selects
    // radShell. For example, quoted + " -x|1" splits into path program_, parameters "-x" and
    // compatible true, and confirming without a change joins the same line again.
    const Case cases[] = {
        {"", "", "", false, "\"\" "},  // an empty path is accepted as it is
        {quoted + " ", program_, "", false, quoted + " "},
        {quoted + " -x --level 3", program_, "-x --level 3", false, quoted + " -x --level 3"},
        {quoted + " -x|1", program_, "-x", true, quoted + " -x|1"},
        {quoted + " |1", program_, "", true, quoted + " |1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        bool seen = false;
        // The polling timer must be armed before EditLaunchLine blocks in the form's modal loop,
        // because the callback runs from inside that loop. Clicking OK is what ends the loop and
        // lets EditLaunchLine return.
        test::WhenModalOpens<TGameParamForm>([&](TGameParamForm& form) {
            seen = true;
            EXPECT_EQ(form.windowTitle(), "设置游戏参数");
            EXPECT_EQ(form.edtFileName->text().toStdString(), c.path);
            EXPECT_EQ(form.edtParam->text().toStdString(), c.parameters);
            EXPECT_TRUE(form.edtParam->isHidden()) << "the parameters are not edited here";
            EXPECT_EQ(form.radShell->isChecked(), c.compatible);
            EXPECT_EQ(form.radCmd->isChecked(), !c.compatible);
            form.btnOK->click();
        });
        // The seen flag catches a run in which no form ever opened, since the expectations inside
        // the callback would then simply never run.
        EXPECT_EQ(EditLaunchLine(c.stored, nullptr), c.confirmed);
        EXPECT_TRUE(seen);
    }
}

TEST_F(GameParamFormTest, TheUsersChangesMakeTheNewLineAndKeepTheParameters) {
    test::WhenModalOpens<TGameParamForm>([&](TGameParamForm& form) {
        form.edtFileName->setText(QString::fromStdString(program_));
        form.radShell->click();
        form.btnOK->click();
    });
    // The parameters come from the stored line even though edtParam is hidden: "-window" survives
    // while the path is replaced. Clicking radShell adds the "|1" suffix.
    EXPECT_EQ(EditLaunchLine("\"/gone/old\" -window", nullptr), "\"" + program_ + "\" -window|1");

    test::WhenModalOpens<TGameParamForm>([&](TGameParamForm& form) {
        form.radCmd->click();
        form.btnOK->click();
    });
    // Switching back to radCmd drops the "|1" and keeps the path and parameters.
    EXPECT_EQ(EditLaunchLine("\"" + program_ + "\" -window|1", nullptr),
              "\"" + program_ + "\" -window");
}

TEST_F(GameParamFormTest, CancelAndEscapeGiveNothing) {
    const std::string stored = "\"" + program_ + "\" -x|1";
    test::WhenModalOpens<TGameParamForm>([](TGameParamForm& form) {
        form.edtFileName->setText("/elsewhere");
        form.btnCancel->click();
    });
    // Cancel returns an empty line even though the path field was edited; the stored line is not
    // handed back.
    EXPECT_EQ(EditLaunchLine(stored, nullptr), "");
    test::WhenModalOpens<TGameParamForm>(
        [](TGameParamForm& form) { QTest::keyClick(&form, Qt::Key_Escape); });
    // Escape ends the dialog the same way Cancel does.
    EXPECT_EQ(EditLaunchLine(stored, nullptr), "");
}

TEST_F(GameParamFormTest, APathThatNamesNoFileIsRefusedAndTheFormStaysOpen) {
    test::DialogAnswerer user;
    bool stayedOpen = false;
    test::WhenModalOpens<TGameParamForm>([&](TGameParamForm& form) {
        form.edtFileName->setText(QString::fromStdString(dir_.File("no such game")));
        form.btnOK->click();
        // Checking result() as well as visibility catches a dialog that was accepted while still
        // showing.
        stayedOpen = form.isVisible() && form.result() != QDialog::Accepted;
        // A folder is no program file either.
        form.edtFileName->setText(QString::fromStdString(dir_.path()));
        form.btnOK->click();
        stayedOpen = stayedOpen && form.isVisible();
        form.edtFileName->setText(QString::fromStdString(program_));
        // The third click names a real file, so the dialog closes. Because the stored line was
        // empty, the result has no parameters and no "|1".
        form.btnOK->click();
    });
    EXPECT_EQ(EditLaunchLine("", nullptr), "\"" + program_ + "\" ");
    EXPECT_TRUE(stayedOpen);
    // There is one message box per refused click: the missing file and the folder. DialogAnswerer
    // records each box and answers it so the form's loop can go on.
    ASSERT_EQ(user.shown().size(), 2u);
    for (const auto& box : user.shown()) {
        EXPECT_EQ(box.text, games::kTextFileMissing);
        EXPECT_EQ(box.icon, DialogIcon::kError);
    }
}

TEST_F(GameParamFormTest, BrowseTakesAChosenProgramOnly) {
    struct Case {
        std::string chosen;  // what the chooser answers
        std::string field;   // the path field afterwards
    };
    // start names a file that does not exist. It is only text in the field, handed to the chooser
    // and kept when the answer is rejected.
    const std::string start = dir_.File("game folder/old");
    const Case cases[] = {
        {program_, program_},
        {"", start},      // cancelled
        {plain_, start},  // not runnable
        {dir_.File("game folder"), start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        // A fresh form for each case keeps an earlier case's field text from leaking into the next
        // one.
        TGameParamForm form;
        form.edtFileName->setText(QString::fromStdString(start));
        std::string askedWith;
        // The injected chooser replaces the real file dialog. It receives the field's current text
        // and returns the case's answer, where an empty answer stands for a cancelled dialog.
        form.setChooser([&](const std::string& current, QWidget*) {
            askedWith = current;
            return c.chosen;
        });
        form.btnBrowse->click();
        EXPECT_EQ(askedWith, start);
        EXPECT_EQ(form.edtFileName->text().toStdString(), c.field);
    }
}

TEST_F(GameParamFormTest, TheChooserOpensInTheGamesFolderAndListsFoldersAndProgramsOnly) {
    test::WriteTextFile(dir_.File("game folder/data/level1.map"), "map\n");
    QString folder, proposed;
    bool programsOnly = false;
    test::WhenModalOpens<QFileDialog>([&](QFileDialog& dialog) {
        folder = dialog.directory().absolutePath();
        programsOnly = qobject_cast<ProgramFilesOnly*>(dialog.proxyModel()) != nullptr;
        dialog.selectFile(QString::fromStdString(program_));
        static_cast<QDialog&>(dialog).accept();
    });
    // The starting path names a missing file, and the real dialog opens in that file's folder.
    // selectFile followed by accept makes ChooseProgram return the program's path.
    EXPECT_EQ(ChooseProgram(dir_.File("game folder/old game"), nullptr), program_);
    // Appending "/" to the dialog folder and comparing it with File("game folder/") keeps the
    // check independent of trailing slashes.
    EXPECT_EQ(folder.toStdString() + "/", dir_.File("game folder/"));
    EXPECT_TRUE(programsOnly);

    QFileSystemModel files;
    ProgramFilesOnly filter;
    filter.setSourceModel(&files);
    const QModelIndex root = files.setRootPath(QString::fromStdString(dir_.File("game folder")));
    // QFileSystemModel fills in its rows asynchronously, so rowCount is 0 right after setRootPath.
    // The loop runs until all three entries (data, run game, readme.txt) have arrived, or the
    // default 20 seconds run out.
    ASSERT_TRUE(test::PumpUntil([&] { return files.rowCount(root) == 3; }));
    QStringList listed;
    // The source root is mapped into the filter to see what it keeps. readme.txt is dropped, but
    // the folder data stays even though it holds only a non-program file.
    const QModelIndex shown = filter.mapFromSource(root);
    for (int row = 0; row < filter.rowCount(shown); ++row)
        listed << filter.index(row, 0, shown).data().toString();
    // Sorting makes the comparison independent of the model's row order.
    listed.sort();
    EXPECT_EQ(listed, QStringList({"data", "run game"}));
}

}  // namespace
}  // namespace vx
