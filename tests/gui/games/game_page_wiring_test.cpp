// The game page as the program's main window holds it, over a scripted system: it sits on
// the page "Game", follows the catalogue the service delivers, and a provider library that
// cannot be bound at start is taken out of the catalogue with its messages, after which a
// start is refused and registers nothing.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/program/program_window.h"
#include "app/provider_installer_ui.h"
#include "client/client_handler.h"
#include "games/game_settings.h"
#include "gui/main/main_form.h"
#include "netctl/provider_installer.h"
#include "platform/settings/profile.h"
#include "route/route_registration.h"
#include "tests/app/program/scripted_window.h"
#include "tests/support/dialog_answerer.h"

namespace vx {
namespace {

QStringList Entries(const QComboBox& list) {
    QStringList texts;
    for (int i = 0; i < list.count(); ++i) texts << list.itemText(i);
    return texts;
}

TEST(ProgramGamePage, SitsOnThePageGameAndFollowsTheDeliveredCatalogue) {
    test::ScriptedSystem system;
    test::WriteTextFile(system.folder.File("games.dat"), "[Old Game.A]\ns=1\n");
    client::TClientHandler client(system.folder.path());
    ProgramWindow window(client, system.Setup());
    TVXLGameFrame* page = window.Games().Frame();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->parentWidget(), window.MainForm().OpBook->findChild<QWidget*>("Game"));
    EXPECT_EQ(window.MainForm().findChild<TVXLGameFrame*>("TVXLGameFrame"), page);
    EXPECT_EQ(Entries(*page->cmbGames), QStringList({"<请选择游戏...>", "Old Game"}));

    test::WriteTextFile(system.folder.File("games.dat"), "[New Game.A]\n[Second.B]\n");
    page->cmbGames->setCurrentIndex(1);
    emit window.Controller().gamesFileUpdated();
    EXPECT_EQ(Entries(*page->cmbGames), QStringList({"<请选择游戏...>", "New Game", "Second"}));
    EXPECT_EQ(page->cmbGames->currentIndex(), 0);
}

TEST(ProgramGamePage, WithoutTheProviderLibraryTheProviderIsRemovedAndAStartRefused) {
    test::ScriptedSystem system;
    ASSERT_EQ(app::InstallProviderUI(false, test::BinDir()), 0);
    ASSERT_TRUE(netctl::IsProviderInstalled(netctl::LayeredProviderId,
                                            test::BinDir() + netctl::kProviderFileName));
    test::WriteTextFile(system.folder.File("games.dat"), "[Sample Game.A]\n");
    const std::string game = system.folder.File("game/run");
    test::WriteTextFile(game, "#!/bin/sh\n");
    ASSERT_TRUE(profile::WriteString(system.folder.File("Vexalon.ini"), games::kGamesSection,
                                     "Sample Game", "\"" + game + "\" "));

    // The program's folder of this window holds no provider library.
    test::DialogAnswerer user;
    client::TClientHandler client(system.folder.path());
    ProgramWindow window(client, system.Setup());
    EXPECT_FALSE(window.Games().Launcher().ProviderBound());
    EXPECT_FALSE(netctl::IsProviderInstalled(netctl::LayeredProviderId,
                                             test::BinDir() + netctl::kProviderFileName));
    ASSERT_EQ(user.shown().size(), 1u);
    EXPECT_EQ(user.shown()[0].text, "卸载加速路由成功");

    system.ConnectProxy(window.Controller(), "node");
    ASSERT_TRUE(window.Controller().connected());
    TVXLGameFrame& page = *window.Games().Frame();
    page.cmbGames->setCurrentIndex(1);
    page.btnStartGame->click();
    ASSERT_EQ(user.shown().size(), 2u);
    EXPECT_EQ(user.shown()[1].icon, DialogIcon::kError);
    EXPECT_NE(user.shown()[1].text.find("vxlroute.so"), std::string::npos) << user.shown()[1].text;
    EXPECT_TRUE(RegisteredLaunchMark().empty());
    EXPECT_EQ(window.Games().Launcher().RunningGameName(), "");
    EXPECT_FALSE(page.btnStartGame->isHidden());
    EXPECT_TRUE(page.btnStartGame->isEnabled());
}

}  // namespace
}  // namespace vx
