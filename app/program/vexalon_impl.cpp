#include "app/program/vexalon_impl.h"

#include <QApplication>
#include <algorithm>
#include <cstring>

#include "app/program/program_client.h"
#include "app/program/sign_in_settings.h"
#include "app/signin/login_controller.h"
#include "client/client_messages.h"
#include "gui/main/main_form.h"
#include "gui/signin/login_form.h"

namespace {

// The host's callback object: one for the process, as the notifications are.
vexalon::IVexalonHost* g_host = nullptr;
int g_objects = 0;
// The application this library made for a host that has none of its own.
std::unique_ptr<QApplication> g_ownApplication;

void EnsureApplication() {
    if (QCoreApplication::instance() != nullptr)
        return;
    static int argc = 1;
    static char name[] = "Vexalon";
    static char* argv[] = {name, nullptr};
    g_ownApplication = std::make_unique<QApplication>(argc, argv);
}

const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

}  // namespace

void CopyNodeName(const std::string& name, char (&field)[32]) {
    std::memset(field, 0, sizeof field);
    size_t length = std::min(name.size(), sizeof field - 1);
    // A cut inside a character would leave the host a broken text: back off to its start.
    if (length < name.size())
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    std::memcpy(field, name.data(), length);
}

TVexalonImpl::TVexalonImpl() : TVexalonImpl(Setup{}) {}

TVexalonImpl::TVexalonImpl(const Setup& setup) : loginSettings_(setup.loginSettings) {
    ++g_objects;
    // The login-server client's socket belongs to the application's thread: the application
    // comes first.
    EnsureApplication();
    vx::client::TClientHandler& client = vx::app::AcquireProgramClient();
    if (ProgramWindow::Current() == nullptr) {
        ownWindow_ = std::make_unique<ProgramWindow>(client, setup.window);
        // Only the object that made the window hears it.
        ownWindow_->Controller().addListener(this);
        ownWindow_->SetVoiceRequest([] {
            if (g_host != nullptr)
                g_host->VoiceRequest();
        });
        listening_ = true;
    }
}

TVexalonImpl::~TVexalonImpl() {
    if (ProgramWindow* window = ProgramWindow::Current()) {
        if (listening_)
            window->Controller().removeListener(this);
        // Only the window's own object ends the connection: another object of the process
        // going away leaves the first one's connection alone.
        if (ownWindow_)
            window->DisconnectIfLastWindow();
    }
    ownWindow_.reset();
    if (--g_objects == 0) {
        SetHost(nullptr);
        g_ownApplication.reset();
    }
    vx::app::ReleaseProgramClient();
}

int32_t TVexalonImpl::QueryInterface(const vexalon::Guid& id, void** object) {
    if (object == nullptr)
        return vexalon::kNoInterface;
    if (id == vexalon::kIdVexalon || id == vexalon::kIdUnknown) {
        AddRef();
        *object = static_cast<vexalon::IVexalon*>(this);
        return vexalon::kOk;
    }
    *object = nullptr;
    return vexalon::kNoInterface;
}

uint32_t TVexalonImpl::AddRef() {
    return ++references_;
}

uint32_t TVexalonImpl::Release() {
    const uint32_t left = --references_;
    if (left == 0)
        delete this;
    return left;
}

void TVexalonImpl::SetHost(vexalon::IVexalonHost* host) {
    if (host != nullptr)
        host->AddRef();
    vexalon::IVexalonHost* earlier = g_host;
    g_host = host;
    if (earlier != nullptr)
        earlier->Release();
    if (host != nullptr)
        if (ProgramWindow* window = ProgramWindow::Current())
            window->SetOwnerWindow(host->GetHandle());
}

void TVexalonImpl::GetTrafficInfo(vexalon::TrafficInfo& info) {
    ProgramWindow* window = ProgramWindow::Current();
    if (window == nullptr) {
        std::memset(&info, 0, sizeof info);
        return;
    }
    uint8_t record[sizeof(vexalon::TrafficInfo)];
    window->Controller().getTrafficInfo(record);
    // A record written while connected keeps the host's bytes 1-7 as they were.
    if (record[0] == 1) {
        info.connected = 1;
        std::memcpy(&info.bytesReceived, record + 8, 8);
        std::memcpy(&info.bytesSent, record + 16, 8);
    } else {
        std::memset(&info, 0, sizeof info);
    }
    CopyNodeName(window->ActiveRouteName(), info.nodeName);
}

bool TVexalonImpl::SignIn(const char* userName, const char* password, bool showDialog) {
    if (signedIn_)
        return true;
    vx::client::TClientHandler& client = vx::app::AcquireProgramClient();
    const vx::app::LoginSettings settings =
        loginSettings_ ? loginSettings_() : vx::app::ProgramLoginSettings();
    // The downloads are the main window's to put in place (the node list and the game
    // catalogue reload from them); without it they would wait as .$$$ files for ever.
    const auto handOverDownloads = [](vx::app::TLoginController& login) {
        login.filesUpdated = [] {
            if (ProgramWindow* window = ProgramWindow::Current())
                window->Controller().clientReceiver()->Post(vx::client::WM_FILES_UPDATED, 0, 0);
        };
    };
    signedIn_ = vx::ShowLoginForm(client, settings, OrEmpty(userName), OrEmpty(password),
                                  showDialog, handOverDownloads);
    vx::app::ReleaseProgramClient();
    // As after the sign-in window's own success: the account and the node list, not shown.
    if (signedIn_)
        if (ProgramWindow* window = ProgramWindow::Current())
            window->ShowMainPage(false, false, QString(), true);
    return signedIn_;
}

void TVexalonImpl::ShowMain(uint32_t, bool toggle) {
    ProgramWindow* window = ProgramWindow::Current();
    if (!signedIn_ || window == nullptr)
        return;
    TVXLMainForm& form = window->MainForm();
    if (toggle && form.isVisible())
        form.close();
    else
        form.miShowMainFormClick();
}

void TVexalonImpl::CloseMain() {
    if (ProgramWindow* window = ProgramWindow::Current())
        window->MainForm().close();
}

void TVexalonImpl::ShowGame(uint32_t, bool toggle) {
    if (ProgramWindow* window = ProgramWindow::Current())
        window->ShowMainPage(true, toggle, QStringLiteral("Game"), false);
}

void TVexalonImpl::ShowVoice(uint32_t, bool toggle, const char* voiceName, const char* addresses) {
    if (ProgramWindow* window = ProgramWindow::Current())
        window->ShowMainPage(true, toggle, QStringLiteral("Voice"), false, OrEmpty(voiceName),
                             OrEmpty(addresses));
}

bool TVexalonImpl::IsMainVisible() {
    ProgramWindow* window = ProgramWindow::Current();
    return window != nullptr && window->MainForm().isVisible();
}

bool TVexalonImpl::AddDest(uint8_t kind, const char* name, const char* addresses) {
    ProgramWindow* window = ProgramWindow::Current();
    return window != nullptr &&
           window->Destinations().AddDest(kind, OrEmpty(name), OrEmpty(addresses));
}

bool TVexalonImpl::DelDest(const char* name, uint32_t, bool disconnectWhenEmpty) {
    ProgramWindow* window = ProgramWindow::Current();
    return window != nullptr && window->Destinations().DelDest(OrEmpty(name), disconnectWhenEmpty);
}

bool TVexalonImpl::DelAllDests() {
    ProgramWindow* window = ProgramWindow::Current();
    return window != nullptr && window->Destinations().DelAllDests();
}

void TVexalonImpl::Run() {
    runResult_ = 0;
    ProgramWindow* window = ProgramWindow::Current();
    if (window == nullptr)
        return;
    QApplication::setWindowIcon(window->MainForm().windowIcon());
    // A sign-in made here has loaded the account and the node list already.
    const bool signedInBefore = signedIn_;
    if (!SignIn("", "", true))
        return;
    runResult_ = window->RunSignedIn(signedInBefore);
}

void TVexalonImpl::StateNotify(vx::app::SpeedStats state, uint32_t) {
    ProgramWindow* window = ProgramWindow::Current();
    if (g_host != nullptr && window != nullptr)
        g_host->StateChanged(static_cast<uint8_t>(static_cast<int>(state) & 0xFF),
                             window->ActiveRouteName().c_str());
}

void TVexalonImpl::ServerNotify(bool started, const std::string& name, const std::string& addresses,
                                int kind) {
    if (g_host != nullptr)
        g_host->ServerChanged(name.c_str(), addresses.c_str(), static_cast<uint8_t>(kind),
                              started ? 1 : 0);
}
