#include "app/dialog_procs.h"

#include "app/last_error_message.h"
#include "platform/core/error_text.h"
#include "platform/shell/instance_guard.h"
#include "route/dialog_service.h"

namespace vx::app {

void ShowLastError(bool flag) {
    if (!flag)
        return;
    std::string text = LastErrorMessage();
    if (text.empty())
        return;
    Dialogs().Show(DialogIcon::kError, text, DialogButtons::kOk);
}

bool CheckSingleInstance(std::string_view className, bool activate) {
    // The guard sets the last error only when it fails; a second instance leaves it alone.
    SetLastError(0);
    if (instance::CheckSingleInstance(className, activate))
        return true;
    ShowLastError(true);
    return false;
}

void Reboot(shell::RebootKind kind) {
    Status status = shell::Reboot(kind);
    if (status)
        return;
    SetLastError(status.error());
    ShowLastError(true);
}

}  // namespace vx::app
