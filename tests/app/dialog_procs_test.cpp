/*
 * Checks when ShowLastError and CheckSingleInstance put up a dialog. A DialogAnswerer records each
 * dialog's icon and text instead of showing it. The single-instance case makes a runtime folder
 * that cannot be created, then takes the real guard and asks again from a child process.
 */
#include "app/dialog_procs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>

#include "platform/core/error_text.h"
#include "platform/shell/instance_guard.h"
#include "tests/support/child_process.h"
#include "tests/support/dialog_answerer.h"
#include "tests/support/temp_env.h"

namespace vx::app {
namespace {

// Neither a false flag nor an error of 0 may produce a dialog; only the pair of an error and true
// does.
TEST(ShowLastError, ShowsTheErrorTextOnlyWhenAskedAndThereIsOne) {
    test::DialogAnswerer dialogs;
    SetLastError(ENOENT);
    ShowLastError(false);
    SetLastError(0);
    ShowLastError(true);
    EXPECT_TRUE(dialogs.shown().empty());

    SetLastError(ENOENT);
    ShowLastError(true);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].icon, DialogIcon::kError);
    EXPECT_EQ(dialogs.shown()[0].text, SystemErrorText(ENOENT));
    // Clears the error so later tests start without one.
    SetLastError(0);
}

TEST(CheckSingleInstance, AGuardThatCannotBeSetUpIsShownAndAnswersNo) {
    test::IsolatedSystem system;
    test::DialogAnswerer dialogs;
    // A runtime folder below a plain file can never be made.
    test::WriteTextFile(system.root() + "plain", "x");
    // The path runs through the plain file written above, so making the folder fails with ENOTDIR.
    setenv("VEXALON_RUNTIME_DIR", (system.root() + "plain/run/").c_str(), 1);
    // The flag is true, so the failure is shown as a dialog before false is returned.
    EXPECT_FALSE(CheckSingleInstance("TVXLMainForm", true));
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, SystemErrorText(ENOTDIR));

    // A second instance is no error: nothing is shown.
    setenv("VEXALON_RUNTIME_DIR", system.runtimeDir().c_str(), 1);
    ASSERT_TRUE(CheckSingleInstance("TVXLMainForm", false));
    // The child sees the guard this process holds. It answers false, and because its flag is false
    // it shows nothing.
    EXPECT_EQ(test::RunInChild([] { return CheckSingleInstance("TVXLMainForm", false) ? 1 : 0; }),
              0);
    // Still only the ENOTDIR dialog from the first part.
    EXPECT_EQ(dialogs.shown().size(), 1u);
    // Lets go of the guard so later tests in this process can take it.
    instance::ReleaseSingleInstance();
}

}  // namespace
}  // namespace vx::app
