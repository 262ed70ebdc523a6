// vexalon-screenshots FOLDER: renders the sign-in window and the network self-test window
// as a user sees them and saves them as PNG files, for the documentation.
//   xvfb-run -a vexalon-screenshots docs/
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include <cstdio>
#include <string>

#include "app/signin/login_controller.h"
#include "client/client_handler.h"
#include "gui/diag/test_net_form.h"
#include "gui/signin/login_form.h"
#include "platform/core/paths.h"

namespace {

bool Save(QWidget& window, const std::string& path) {
    window.show();
    QTest::qWait(300);
    if (!window.grab().save(QString::fromStdString(path), "PNG")) {
        std::fprintf(stderr, "vexalon-screenshots: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: vexalon-screenshots FOLDER\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    std::string folder = argv[1];
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    std::string scratch = QDir::tempPath().toStdString() + "/vexalon-screenshots-" +
                          std::to_string(QCoreApplication::applicationPid()) + "/";
    vx::paths::EnsureFolder(scratch, 0700);
    // Everything the windows keep stays in the scratch folder.
    QFile marker(QString::fromStdString(scratch + vx::paths::kPortableMarker));
    marker.open(QIODevice::WriteOnly);

    vx::client::TClientHandler handler(scratch);
    vx::app::LoginSettings settings;
    settings.programFolder = scratch;
    // Nothing leaves the machine: no page is fetched and only 127.0.0.1 is probed.
    settings.service.readmePage.clear();
    settings.service.defaultLoginServer.clear();
    vx::TVXLLoginForm login(handler, settings);
    login.wbTopic->setHtml(QString::fromUtf8(
        "<p "
        "style='margin:4px'><b>欢迎使用VX网游加速器</b>：登录后选择节点，连接后启动游戏即可加速。"
        "</p>"));
    login.edtUserName->setText(QStringLiteral("alice"));
    login.edtPassword->setText(QStringLiteral("secret"));
    login.btnLogin->click();  // the status line shows the search for a server
    bool ok = Save(login, folder + "signin-window.png");
    login.Controller().PressLogin();

    vx::TTestNetForm testNet("127.0.0.1", 9, scratch + "Logs/");
    testNet.btnTest->click();
    ok = Save(testNet, folder + "network-test-window.png") && ok;
    QDir(QString::fromStdString(scratch)).removeRecursively();
    return ok ? 0 : 1;
}
