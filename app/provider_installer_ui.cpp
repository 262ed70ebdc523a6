// Installation and removal as the user starts them: dumps around the change, the outcome
// in the log and, when a user is there, in a message box.
#include "app/provider_installer_ui.h"

#include <string>

#include "netctl/provider_installer.h"
#include "platform/core/paths.h"
#include "route/dialog_service.h"
#include "route/log.h"

namespace vx::app {

namespace {

std::string ErrorMessage(int code) {
    return "发生错误：" + std::to_string(code);
}

// A dump that cannot be written ends the operation: nothing is changed without the record
// of what was there before.
bool DumpOrStop(const std::string& tag, const std::string& folder, bool interactive, int& result) {
    const Status written = netctl::WriteCatalogueLog(tag, folder);
    if (written)
        return true;
    result = static_cast<int>(written.error());
    WriteLog(LogLevel::Error, "WriteCatalogueLog: " + tag + " " + ErrorText(written.error()));
    if (interactive)
        Dialogs().Show(DialogIcon::kError, ErrorMessage(result), DialogButtons::kOk);
    return false;
}

void Announce(int result, bool interactive, const char* success) {
    if (result != 0 && result != netctl::kProviderAlreadyInstalled) {
        const std::string text = ErrorMessage(result);
        WriteLog(LogLevel::Error, text);
        if (interactive)
            Dialogs().Show(DialogIcon::kError, text, DialogButtons::kOk);
    } else if (interactive) {
        Dialogs().Show(DialogIcon::kInformation, success, DialogButtons::kOk);
    }
}

}  // namespace

int InstallProviderUI(bool interactive, const std::string& programFolder) {
    int result = 0;
    if (!DumpOrStop("install_before", programFolder, interactive, result))
        return result;
    result =
        netctl::InstallProvider(netctl::LayeredProviderId, netctl::ChainProviderId,
                                programFolder + netctl::kProviderFileName, netctl::kProviderName);
    if (!DumpOrStop("install_after", programFolder, interactive, result))
        return result;
    Announce(result, interactive, "安装加速路由成功");
    return result;
}

int UninstallProviderUI(bool interactive, const std::string& programFolder) {
    int result = 0;
    if (!DumpOrStop("deinstall_before", programFolder, interactive, result))
        return result;
    result = netctl::UninstallProvider(netctl::LayeredProviderId);
    if (!DumpOrStop("deinstall_after", programFolder, interactive, result))
        return result;
    Announce(result, interactive, "卸载加速路由成功");
    return result;
}

int InstallProviderUI(bool interactive) {
    return InstallProviderUI(interactive, paths::ProgramFolder());
}
int UninstallProviderUI(bool interactive) {
    return UninstallProviderUI(interactive, paths::ProgramFolder());
}

}  // namespace vx::app
