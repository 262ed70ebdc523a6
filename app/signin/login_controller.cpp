/*
 * Drives one sign-in. PressLogin checks the fields and starts server discovery, and OnServerFound
 * connects or, on a standing connection, logs in at once. The client handler's posted messages
 * come back through PostedMessages into Handle. A good reply selects updates; the download's start
 * and each chunk restart one time-out timer, and the end of the downloads or an empty selection
 * leads to Succeed. loginResult_ is 0 while undecided, 1 after success and -1 after failure,
 * cancel or time-out, and every nonzero value emits Decided.
 */
#include "app/signin/login_controller.h"

#include <QPointer>

#include "app/provider_installer_ui.h"
#include "client/client_handler.h"
#include "client/client_messages.h"
#include "client/update_check.h"
#include "platform/core/paths.h"
#include "platform/settings/profile.h"
#include "route/dialog_service.h"

namespace vx::app {

// Posts reach the controller as queued calls: the client handler never waits for them, and
// a payload whose receiver has gone is freed with the call.
class TLoginController::PostedMessages : public client::MessageReceiver {
public:
    explicit PostedMessages(TLoginController& owner) : owner_(&owner) {}
    // The two payloads that own heap data are taken into shared pointers at post time, so the
    // handler's pointer is claimed even if the queued call never runs.
    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        std::shared_ptr<client::FileList> list;
        std::shared_ptr<client::FileBeginRecord> record;
        if (message == client::WM_LOGIN_REPLY)
            list = client::TakeFileList(lParam);
        if (message == client::WM_FILE_BEGIN)
            record = client::TakeFileBegin(lParam);
        QPointer<TLoginController> owner = owner_;
        QMetaObject::invokeMethod(
            owner_,
            [owner, message, wParam, lParam, list, record]() mutable {
                if (!owner)
                    return;
                // Handle's receivers take ownership of what lParam points at, so each run hands
                // them a fresh heap copy of the kept payload; a null kept payload passes on as
                // null.
                intptr_t payload = lParam;
                if (message == client::WM_LOGIN_REPLY)
                    payload =
                        reinterpret_cast<intptr_t>(list ? new client::FileList(*list) : nullptr);
                if (message == client::WM_FILE_BEGIN)
                    payload = reinterpret_cast<intptr_t>(
                        record ? new client::FileBeginRecord(*record) : nullptr);
                owner->Handle(message, wParam, payload);
            },
            Qt::QueuedConnection);
    }

private:
    TLoginController* owner_;
};

namespace {

// Any nonzero integer under [System] counts as true; a missing key reads as 0, so false.
bool ReadBool(const std::string& ini, const char* key) {
    return profile::ReadInt(ini, "System", key, 0) != 0;
}

}  // namespace

std::string LoginSettings::IniFile() const {
    // The ini file sits in the settings folder that paths::PlacesFor gives for the program folder.
    return paths::PlacesFor(programFolder).settings + "Vexalon.ini";
}

TLoginController::TLoginController(client::TClientHandler& handler, LoginSettings settings,
                                   QObject* parent)
    : QObject(parent),
      handler_(handler),
      settings_(std::move(settings)),
      receiver_(std::make_unique<PostedMessages>(*this)),
      discovery_(DiscoverySettings{settings_.IniFile(), settings_.service.defaultLoginServer,
                                   settings_.port, settings_.discoveryTries,
                                   settings_.discoveryIntervalMs}) {
    // The saved account and password fill the fields first, so the connect handler and WindowShown
    // see them.
    handler_.LoadLogin(account_, password_);
    // Once a fresh connection stands, the handler sends the login with whatever account_,
    // password_ and remember_ hold at that moment.
    handler_.SetConnectHandler([this] { handler_.Login(account_, password_, remember_); });
    remember_ = ReadBool(settings_.IniFile(), "Remember");
    autoLogin_ = false;
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &TLoginController::OnTimer);
    connect(&discovery_, &LoginServerDiscovery::Finished, this, &TLoginController::OnServerFound);
    silentDeadline_.setSingleShot(true);
    connect(&silentDeadline_, &QTimer::timeout, this, [this] {
        // The silent sign-in never waits without end: what still runs is cancelled and the
        // window is shown instead.
        if (loginResult_ != 0)
            return;
        discovery_.Stop();
        if (running_) {
            handler_.Disconnect();
            StopTimer();
        }
        Reset();
    });
}

TLoginController::~TLoginController() {
    // The connect handler captures this, so it is cleared first; the receiver is detached only
    // while it is still ours, since takeOver may have given the handler to another receiver.
    handler_.SetConnectHandler({});
    if (handler_.Window() == receiver_.get())
        handler_.SetWindow(nullptr);
}

client::MessageReceiver& TLoginController::Receiver() {
    return *receiver_;
}

void TLoginController::SetRemember(bool remember) {
    remember_ = remember;
    profile::WriteString(settings_.IniFile(), "System", "Remember", remember ? "1" : "0");
}

void TLoginController::SetAutoLogin(bool autoLogin) {
    autoLogin_ = autoLogin;
    profile::WriteString(settings_.IniFile(), "System", "AutoLogin", autoLogin ? "1" : "0");
}

QString TLoginController::ButtonCaption() const {
    return QString::fromUtf8(running_ ? kCancelButtonCaption : kLoginButtonCaption);
}

void TLoginController::PressLogin() {
    // While running, the press acts as the cancel button that ButtonCaption shows: the connection
    // is dropped, the timer stopped and the result set to -1.
    if (running_) {
        handler_.Disconnect();
        SetStatus({});
        StopTimer();
        Reset();
        return;
    }
    // A press while the servers are still probed would start a second discovery.
    if (discovery_.Running())
        return;
    if (account_.empty()) {
        SetStatus(QString::fromUtf8(kEnterAccountText));
        return;
    }
    if (password_.empty()) {
        SetStatus(QString::fromUtf8(kEnterPasswordText));
        return;
    }
    loginResult_ = 0;
    SetStatus(QString::fromUtf8(kFindingServerText));
    discovery_.Start(handler_.ServerList());
}

void TLoginController::OnServerFound(const QString& host) {
    // An empty host means discovery found no server; the attempt ends as a failure.
    if (host.isEmpty()) {
        SetStatus(QString::fromUtf8(kNoServerText));
        SetLoginResult(-1);
        return;
    }
    SetStatus(QString::fromUtf8(kVerifyingText));
    running_ = true;
    handler_.SetWindow(receiver_.get());
    StartTimer(kLoginTimerId);
    emit StateChanged();
    // On a connection that already stands (an earlier sign-in of this run) no connect
    // procedure follows, so the request goes out at once.
    if (handler_.Connected())
        handler_.Login(account_, password_, remember_);
    else
        handler_.Connect(host.toStdString(), settings_.port);
}

void TLoginController::Handle(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
        case client::WM_LOGIN_REPLY:
            OnLoginReply(static_cast<uint8_t>(wParam), lParam);
            break;
        case client::WM_FILE_BEGIN:
            OnFileBegin(lParam);
            break;
        case client::WM_FILE_DATA:
            OnFileData(wParam);
            break;
        case client::WM_FILES_UPDATED:
            OnFilesUpdated();
            break;
        case client::WM_SOCKET_ERROR:
            // The time-out timer keeps running and still reports when it fires.
            Reset();
            break;
        default:
            break;
    }
}

void TLoginController::OnLoginReply(uint8_t result, intptr_t files) {
    // Taking the list frees it on every return path; a null list is treated as an empty one below.
    auto list = client::TakeFileList(files);
    StopTimer();
    if (result == client::kLoginOk) {
        SetStatus(QString::fromUtf8(kCheckingUpdatesText));
        client::UpdateSelection selection = client::SelectUpdates(
            list ? *list : client::FileList{}, paths::PlacesFor(settings_.programFolder).data,
            settings_.programFolder, settings_.programFile, settings_.leaveOutProgramFiles,
            settings_.packaged);
        // A newer program only changes the status; sign-in goes on with the selected files.
        if (!selection.newerPrograms.empty())
            SetStatus(QString::fromUtf8(kNewerProgramText));
        if (selection.request.empty()) {
            Succeed();
            return;
        }
        handler_.RequestFiles(selection.request);
        StartTimer(kDownloadTimerId);
        return;
    }
    Reset();
    if (result == client::kLoginInUse)
        SetStatus(QString::fromUtf8(kAlreadyAcceleratedText));
    else if (result == client::kLoginRejected)
        SetStatus(QString::fromUtf8(kWrongPasswordText));
}

void TLoginController::OnFileBegin(intptr_t record) {
    auto begin = client::TakeFileBegin(record);
    // Each stop before a start matters: StartTimer ignores a start while a timer runs, so each
    // begin and chunk restarts the full time-out and the limit applies to silence, not to the
    // whole download.
    StopTimer();
    page_ = Page::Update;
    updateInfo_ = QString::fromUtf8(kUpdatingText);
    fileName_ = begin ? QString::fromStdString(begin->name) : QString();
    gaugeVisible_ = true;
    gaugeMax_ = begin ? begin->size : 0;
    gaugeValue_ = 0;
    StartTimer(kDownloadTimerId);
    emit StateChanged();
}

void TLoginController::OnFileData(uintptr_t length) {
    StopTimer();
    // wParam is the received chunk's length: chunks of 4096 and 1024 bytes after a begin leave
    // gaugeValue_ at 5120.
    gaugeValue_ += static_cast<int64_t>(length);
    StartTimer(kDownloadTimerId);
    emit StateChanged();
}

void TLoginController::OnFilesUpdated() {
    StopTimer();
    gaugeVisible_ = false;
    // The hook runs before Succeed, so the downloads are handed on before the sign-in is reported.
    if (filesUpdated)
        filesUpdated();
    updateInfo_ = QString::fromUtf8(kUpdatedText);
    emit StateChanged();
    Succeed();
}

void TLoginController::OnTimer() {
    StopTimer();
    SetStatus(QString::fromUtf8(kTimedOutText));
    // A connection that never answered would otherwise swallow the next login: Connect
    // does nothing while it stands.
    handler_.Disconnect();
    Reset();
}

void TLoginController::StartTimer(int id) {
    // Only one time-out runs at a time; timerId_ 0 means none, otherwise it holds the id of the
    // kind that started it.
    if (timerId_ != 0)
        return;
    timerId_ = id;
    timer_.start(settings_.timeoutMs);
}

void TLoginController::StopTimer() {
    timer_.stop();
    timerId_ = 0;
}

void TLoginController::Reset() {
    running_ = false;
    page_ = Page::Info;
    emit StateChanged();
    // -1 ends the attempt and, through SetLoginResult, stops the silent deadline and emits
    // Decided.
    SetLoginResult(-1);
}

void TLoginController::Succeed() {
    running_ = false;
    silentDeadline_.stop();
    // With a takeOver hook the new owner decides about the handler's receiver; without one the
    // handler is detached from this controller if still attached to it.
    if (takeOver)
        takeOver();
    else if (handler_.Window() == receiver_.get())
        handler_.SetWindow(nullptr);
    emit StateChanged();
    SetLoginResult(1);
    emit SignedIn();
}

void TLoginController::SetStatus(const QString& text) {
    status_ = text;
    emit StatusChanged(status_);
}

void TLoginController::SetLoginResult(int result) {
    loginResult_ = result;
    if (result != 0) {
        silentDeadline_.stop();
        emit Decided();
    }
}

void TLoginController::WindowShown() {
    if (account_.empty() || password_.empty())
        return;
    // Queued so the press comes after the window has been shown; autoLogin_ is read when the call
    // runs, not now.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (autoLogin_)
                PressLogin();
        },
        Qt::QueuedConnection);
}

void TLoginController::StartSilentSignIn() {
    loginResult_ = 0;
    if (account_.empty() || password_.empty()) {
        SetLoginResult(-1);
        return;
    }
    // The deadline covers every discovery try plus the login time-out: 3 tries at 1000 ms and a
    // 15000 ms time-out give 18000 ms.
    silentDeadline_.start(settings_.discoveryTries * settings_.discoveryIntervalMs +
                          settings_.timeoutMs);
    QMetaObject::invokeMethod(
        this, [this] { PressLogin(); }, Qt::QueuedConnection);
}

void TLoginController::DeinstallRoute() {
    // Removal happens only on an explicit Yes, interactively and for the settings' program folder.
    if (Dialogs().Show(DialogIcon::kQuestion, kDeinstallQuestion, DialogButtons::kYesNo) !=
        DialogAnswer::kYes)
        return;
    UninstallProviderUI(true, settings_.programFolder);
}

}  // namespace vx::app
