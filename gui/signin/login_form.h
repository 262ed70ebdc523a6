#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

#include "app/signin/login_controller.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTextBrowser;

namespace vx {

// The sign-in window: shows what its controller decides and hands it the user's input.
class TVXLLoginForm : public QDialog {
    Q_OBJECT
public:
    TVXLLoginForm(client::TClientHandler& handler, app::LoginSettings settings,
                  QWidget* parent = nullptr);
    ~TVXLLoginForm() override;

    app::TLoginController& Controller() { return *controller_; }

    QTextBrowser* wbTopic = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* edtUserName = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edtPassword = nullptr;
    QLabel* lblReg = nullptr;
    QLabel* lblFindPass = nullptr;
    QCheckBox* chkRemember = nullptr;
    QLabel* lblDeinstallRoute = nullptr;
    QLabel* lblTestNet = nullptr;
    QPushButton* btnLogin = nullptr;
    QPushButton* btnClose = nullptr;
    QCheckBox* chkAutoLogin = nullptr;
    QStackedWidget* bkUpdate = nullptr;
    QLabel* lblInfo = nullptr;
    QLabel* lblUpdateInfo = nullptr;
    QProgressBar* ggUpdate = nullptr;
    QLabel* lblFileName = nullptr;

    // Opens a page of the service; the desktop's browser by default.
    std::function<void(const std::string& url)> openPage;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void ShowState();
    void LoadTopic();
    QLabel* LinkLabel(const char* name, const char* text, int x, int y);

    std::unique_ptr<app::TLoginController> controller_;
    QNetworkAccessManager* network_ = nullptr;
};

// Creates the sign-in window, signs in and frees the window. A non-empty account or password
// replaces what Login.dat filled in. Modal: the window is shown until it closes; the answer
// is whether it closed signed in. Silent: signs in without showing the window when both
// fields hold text, and shows it only when that does not succeed. `prepare` lets the caller
// hook the main window to the controller before anything runs.
bool ShowLoginForm(client::TClientHandler& handler, const app::LoginSettings& settings,
                   const std::string& account, const std::string& password, bool modal,
                   const std::function<void(app::TLoginController&)>& prepare = {});

}  // namespace vx
