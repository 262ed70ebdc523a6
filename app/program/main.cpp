// Vexalon: the main program.
//
//   Vexalon                 signs in and opens the main window (one instance per user)
//   Vexalon -deinstroute    removes the provider and exits with the removal's result
//   Vexalon -restart        starts even while an earlier instance still ends
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/program/vexalon_impl.h"
#include "app/provider_installer_ui.h"
#include "app/startup_options.h"
#include "app/system_folder_claim.h"
#include "gui/common/message_box_dialogs.h"
#include "include/vexalon.h"
#include "platform/core/ascii.h"
#include "platform/core/error_text.h"
#include "platform/shell/instance_guard.h"
#include "route/log.h"
#include "route/messages.h"

namespace {

bool FirstArgumentIs(int argc, char** argv, const char* option) {
    return argc >= 2 && vx::ascii::EqualIgnoringCase(argv[1], option);
}

}  // namespace

int main(int argc, char** argv) {
    vx::InitLog();
    if (FirstArgumentIs(argc, argv, "-deinstroute"))
        return vx::app::UninstallProviderUI(false);

    vx::SetLastError(0);
    if (!vx::instance::CheckSingleInstance(vx::kMainWindowClass, true)) {
        if (vx::LastError() != 0) {
            const std::string text = "single instance: " + vx::LastErrorText();
            vx::WriteLog(vx::LogLevel::Error, text);
            std::fprintf(stderr, "Vexalon: %s\n", text.c_str());
        }
        if (!FirstArgumentIs(argc, argv, "-restart"))
            return 0;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vexalon"));
    vx::app::InitStartupOptions(argc, argv);
    vx::MessageBoxDialogs dialogs;
    vx::SetDialogService(&dialogs);
    // One main program per system folder: a console or another user's window already there
    // would lose its reports and its registration to this one. A restart after an update
    // waits for the program it replaces to end.
    std::string claim = vx::app::ClaimSystemFolder();
    if (!claim.empty() && FirstArgumentIs(argc, argv, "-restart")) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!claim.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            claim = vx::app::ClaimSystemFolder();
        }
    }
    if (!claim.empty()) {
        vx::WriteLog(vx::LogLevel::Error, claim);
        std::fprintf(stderr, "Vexalon: %s\n", claim.c_str());
        vx::Dialogs().Show(vx::DialogIcon::kError, claim, vx::DialogButtons::kOk);
        vx::SetDialogService(nullptr);
        vx::CloseLog();
        return 1;
    }
    vx::WriteLog(vx::LogLevel::Send, "Vexalon " VEXALON_VERSION_TEXT " started");
    // The program drives its own object exactly as a host program would.
    vexalon::IVexalon* program = nullptr;
    CreateVexalonObject(&program, nullptr);
    program->Run();
    const int result = static_cast<TVexalonImpl*>(program)->RunResult();
    program->Release();
    vx::SetDialogService(nullptr);
    vx::CloseLog();
    return result;
}
