// The main window over the acceleration controller: network-mode buttons, lamps, the
// connection log and closing, with the system scripted; no display needed.
#include "gui/main/main_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>

#include "platform/settings/profile.h"
#include "platform/winstation/winstation.h"
#include "route/messages.h"
#include "route/proxy.h"
#include "tests/app/scripted_backend.h"
#include "tests/gui/support/form_application.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

// A lamp's state is its palette Window colour. Reading the palette instead of rendered pixels lets
// the check run without a display.
QColor LampColour(const QFrame* lamp) {
    return lamp->palette().color(QPalette::Window);
}

// Each test writes Vexalon.ini into its own temporary folder. The scripted backend is shared by
// every controller a test creates.
class MainFormTest : public ::testing::Test {
protected:
    MainFormTest() { test::FormApplication(); }
    std::string Settings() const { return files_.File("Vexalon.ini"); }

    test::TempDir files_;
    app::test::ScriptedBackend backend_;
};

TEST_F(MainFormTest, TheRememberedNetModeChecksItsButton) {
    struct Case {
        const char* stored;  // nullptr: no key
        int mode;
        const char* checked;  // nullptr: none
    };
    // A missing key falls back to mode 2 (自动). 101 checks 转发, 1 checks 外网 and 3 checks 内网, while 7
    // stays the controller's mode but checks no button.
    for (const Case& c : {Case{"101", 101, "转发"}, Case{nullptr, 2, "自动"}, Case{"1", 1, "外网"},
                          Case{"3", 3, "内网"}, Case{"7", 7, nullptr}}) {
        // A fresh folder for each case keeps the previous case's NetMode from being read.
        test::TempDir folder;
        const std::string settings = folder.File("Vexalon.ini");
        if (c.stored != nullptr) {
            ASSERT_TRUE(profile::WriteString(settings, "System", "NetMode", c.stored));
        }
        app::AccelerationController controller(backend_, settings);
        TVXLMainForm form(controller);
        EXPECT_EQ(controller.netMode(), c.mode) << "a mode no button shows stays in use";
        QString checked;
        // The texts of all checked buttons are joined, so two checked buttons would give a
        // combined string and fail the comparison.
        for (QRadioButton* button : {form.rbAuto, form.rbNET, form.rbNAT, form.rbProxy}) {
            if (button->isChecked())
                checked += button->text();
        }
        EXPECT_EQ(checked, c.checked == nullptr ? QString() : QString::fromUtf8(c.checked))
            << (c.stored ? c.stored : "no key");
    }
}

TEST_F(MainFormTest, AModeButtonIsWrittenAtOnce) {
    app::AccelerationController controller(backend_, Settings());
    TVXLMainForm form(controller);
    form.rbProxy->click();
    EXPECT_EQ(profile::ReadInt(Settings(), "System", "NetMode", 0), 101);
    form.rbNAT->click();
    EXPECT_EQ(profile::ReadInt(Settings(), "System", "NetMode", 0), 3);
    // The mode buttons are exclusive, so checking rbNAT clears rbProxy.
    EXPECT_FALSE(form.rbProxy->isChecked());
}

TEST_F(MainFormTest, LampsButtonsAndLogFollowTheConnection) {
    app::AccelerationController controller(backend_, Settings());
    TVXLMainForm form(controller);
    // pnlConnecting's colour at this point is taken as the unlit background for comparing the
    // other lamps.
    const QColor background = LampColour(form.pnlConnecting);
    EXPECT_EQ(LampColour(form.pnlDisconnected), QColor(Qt::red));
    EXPECT_EQ(LampColour(form.pnlConnected), background);

    controller.setNetMode(app::kModeProxy);
    controller.setActiveNode(app::NodeChoice{"测试节点", "192.0.2.1", 0});
    form.btnConnect->click();
    // One timer tick completes the scripted connection and advances the connection time to one
    // second. sendPostedEvents then delivers the queued updates to the form before the checks run.
    controller.timerTick();
    QApplication::sendPostedEvents();
    EXPECT_EQ(LampColour(form.pnlConnected), QColor(0, 255, 0));
    EXPECT_EQ(LampColour(form.pnlDisconnected), background);
    EXPECT_FALSE(form.btnConnect->isEnabled());
    EXPECT_TRUE(form.btnDisconnect->isEnabled());
    EXPECT_FALSE(form.rbAuto->isEnabled()) << "the mode is fixed while connected";
    EXPECT_EQ(form.lblSpeedInfo->text(), "测试节点");
    EXPECT_EQ(form.lblConnTime->text(), "00:00:01");
    EXPECT_EQ(form.lblLog->text(), "已连接测试节点");

    controller.handleMessage(WM_DIAL_STATE, 8, kProxyAuthFailed);
    QApplication::sendPostedEvents();
    ASSERT_GE(form.lstLog->count(), 2);
    // The auth failure first logs an error line beginning with "691: ", then the disconnect line,
    // which becomes current. That is why the error sits second from the end.
    const QListWidgetItem* error = form.lstLog->item(form.lstLog->count() - 2);
    EXPECT_TRUE(error->text().startsWith("691: "));
    EXPECT_EQ(error->foreground().color(), QColor(Qt::red)) << "failures stand out";
    EXPECT_EQ(form.lstLog->currentItem()->text(), "与节点服务器断开");
    EXPECT_EQ(LampColour(form.pnlDisconnected), QColor(Qt::red));
    EXPECT_TRUE(form.btnConnect->isEnabled());
    EXPECT_TRUE(form.lblConnTime->text().isEmpty());
}

TEST_F(MainFormTest, WithoutANotificationAreaClosingEndsTheWindow) {
    app::AccelerationController controller(backend_, Settings());
    TVXLMainForm form(controller);
    // Without an argument no icon is created here, so close() is accepted and the window really
    // ends.
    form.CreateTrayIcon();  // the offscreen platform has no notification area
    EXPECT_FALSE(form.HasTrayIcon());
    form.show();
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
}

TEST_F(MainFormTest, WithTheIconClosingHidesAndOnlyTheMenuEnds) {
    test::IsolatedSystem system;
    app::AccelerationController controller(backend_, Settings());
    TVXLMainForm form(controller);
    // The station window is created under the form's caption before show(), so stationVisible has
    // a window to query.
    ASSERT_TRUE(controller.createStationWindow(TVXLMainForm::Caption().toStdString()));
    // Other processes see what the user sees.
    auto stationVisible = [&] { return win::GetWindowInfo(controller.stationWindow())->visible; };
    form.CreateTrayIcon(true);
    ASSERT_TRUE(form.HasTrayIcon());
    form.show();
    EXPECT_TRUE(stationVisible());
    // With an icon, the close box only hides the form and close() reports false; the station
    // window hides with it.
    EXPECT_FALSE(form.close()) << "the close box hides the window";
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(stationVisible());
    form.miShowMainForm->trigger();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(stationVisible());
    // btnClose also only hides the window.
    form.btnClose->click();
    EXPECT_FALSE(form.isVisible());
    form.show();
    form.miExit->trigger();
    EXPECT_FALSE(form.isVisible());
    // After miExit the next close() is accepted.
    EXPECT_TRUE(form.close()) << "after the exit item the window really closes";
}

}  // namespace
}  // namespace vx
