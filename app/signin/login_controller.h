#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/signin/login_server_discovery.h"
#include "app/signin/service_settings.h"

// Everything the sign-in window decides: the status line, the login button, the time-out
// timers, the update check and its download display, the result. The window only shows it.
namespace vx::client {
class TClientHandler;
class MessageReceiver;
}  // namespace vx::client

namespace vx::app {

inline constexpr const char* kLoginWindowCaption = "VX网游加速器0.1.0.4";
inline constexpr const char* kEnterAccountText = "请输入登录帐号";
inline constexpr const char* kEnterPasswordText = "请输入密码";
inline constexpr const char* kFindingServerText = "查找可用的登录服务器";
inline constexpr const char* kNoServerText = "没有找到可用的登录服务器";
inline constexpr const char* kVerifyingText = "正在验证用户身份信息";
inline constexpr const char* kTimedOutText = "验证用户身份信息超时";
inline constexpr const char* kAlreadyAcceleratedText = "本机已经加速";
inline constexpr const char* kWrongPasswordText = "账号或者密码错误";
inline constexpr const char* kCheckingUpdatesText = "正在检查更新";
inline constexpr const char* kUpdatingText = "正在升级";
inline constexpr const char* kUpdatedText = "升级完毕";
inline constexpr const char* kNewerProgramText = "有新版本的加速器，请用系统的软件包管理器升级";
inline constexpr const char* kCancelButtonCaption = "取消";
inline constexpr const char* kLoginButtonCaption = "登录";
inline constexpr const char* kDeinstallQuestion =
    "此操作在加速器与其他驱动冲突的时候才使用，确认卸载加速驱动吗？";

inline constexpr int kLoginTimerId = 1000;
inline constexpr int kDownloadTimerId = 1001;
inline constexpr uint32_t WM_AUTO_LOGIN = 4025;

struct LoginSettings {
    std::string programFolder;  // ends in '/'; where the program's own files lie
    std::string programFile;    // the running program's file name
    ServiceSettings service;
    uint16_t port = 2501;
    int timeoutMs = 30000;              // timers 1000 and 1001
    bool leaveOutProgramFiles = false;  // start-up option debug=1
    bool packaged = false;  // the package manager owns the program files (installed layout)
    int discoveryTries = 30;
    int discoveryIntervalMs = 100;

    // Vexalon.ini in the user's settings folder of the program's layout.
    std::string IniFile() const;
};

class TLoginController : public QObject {
    Q_OBJECT
public:
    enum class Page { Info, Update };

    // Fills the account and password from Login.dat and "Remember" from the settings, and
    // installs the connect procedure that signs in with them; the destructor removes it.
    TLoginController(client::TClientHandler& handler, LoginSettings settings,
                     QObject* parent = nullptr);
    ~TLoginController() override;

    void SetAccount(const std::string& account) { account_ = account; }
    void SetPassword(const std::string& password) { password_ = password; }
    const std::string& Account() const { return account_; }
    const std::string& Password() const { return password_; }
    bool Remember() const { return remember_; }
    // Each click of the box is written to "Remember" / "AutoLogin" of section "System".
    void SetRemember(bool remember);
    bool AutoLogin() const { return autoLogin_; }
    void SetAutoLogin(bool autoLogin);

    // The login button: starts a login, or cancels the one that runs.
    void PressLogin();
    // The window was shown: signs in by itself when both fields hold text and AutoLogin is
    // ticked.
    void WindowShown();
    // Signing in without the window: presses Login when both fields hold text. Decided()
    // follows at the latest after one discovery and one login time-out.
    void StartSilentSignIn();
    // Asks before removing the layered provider; the installer reports the outcome.
    void DeinstallRoute();

    // Where the client handler posts its notifications while this window listens; each is
    // handled later on this object's thread, never inside the post.
    client::MessageReceiver& Receiver();

    int LoginResult() const { return loginResult_; }
    int TimerId() const { return timerId_; }
    bool Running() const { return running_; }
    bool Discovering() const { return discovery_.Running(); }
    const QString& Status() const { return status_; }
    QString ButtonCaption() const;
    bool EditsEnabled() const { return !running_; }
    Page CurrentPage() const { return page_; }
    const QString& UpdateInfo() const { return updateInfo_; }
    const QString& FileName() const { return fileName_; }
    bool GaugeVisible() const { return gaugeVisible_; }
    int64_t GaugeMaximum() const { return gaugeMax_; }
    int64_t GaugeValue() const { return gaugeValue_; }
    const ServiceSettings& Service() const { return settings_.service; }
    const LoginSettings& Settings() const { return settings_; }

    // The main window, when it exists: hears that the downloads are complete (before the
    // sign-in goes on) and takes over the client handler once signed in.
    std::function<void()> filesUpdated;
    std::function<void()> takeOver;

signals:
    void StatusChanged(const QString& text);
    void StateChanged();  // button, edits, page, gauge or file name
    void SignedIn();      // the window closes with the OK result
    void Decided();       // LoginResult is no longer 0

private:
    class PostedMessages;

    // Takes over the payload of lParam.
    void Handle(uint32_t message, uintptr_t wParam, intptr_t lParam);
    void OnServerFound(const QString& host);
    void OnLoginReply(uint8_t result, intptr_t files);
    void OnFileBegin(intptr_t record);
    void OnFileData(uintptr_t length);
    void OnFilesUpdated();
    void OnTimer();
    void StartTimer(int id);
    void StopTimer();
    void Reset();
    void Succeed();
    void SetStatus(const QString& text);
    void SetLoginResult(int result);

    client::TClientHandler& handler_;
    LoginSettings settings_;
    std::unique_ptr<PostedMessages> receiver_;
    LoginServerDiscovery discovery_;
    QTimer timer_;
    QTimer silentDeadline_;
    std::string account_, password_;
    bool remember_ = false;
    bool autoLogin_ = false;
    int loginResult_ = 0;
    int timerId_ = 0;
    bool running_ = false;
    QString status_;
    Page page_ = Page::Info;
    QString updateInfo_;
    QString fileName_;
    bool gaugeVisible_ = true;
    int64_t gaugeMax_ = 0;
    int64_t gaugeValue_ = 0;
};

}  // namespace vx::app
