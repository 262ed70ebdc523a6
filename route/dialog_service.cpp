/*
 * Keeps the installed DialogService in an atomic pointer and falls back to a static
 * SilentDialogService while none is set, so Dialogs() always returns a usable service.
 */
#include "route/dialog_service.h"

#include <atomic>

namespace vx {

namespace {
SilentDialogService g_silent;
std::atomic<DialogService*> g_service{nullptr};
}  // namespace

DialogAnswer SilentDialogService::Show(DialogIcon, const std::string&, DialogButtons buttons) {
    switch (buttons) {
        case DialogButtons::kOk:
            return DialogAnswer::kOk;
        case DialogButtons::kOkCancel:
            return DialogAnswer::kCancel;
        case DialogButtons::kYesNo:
            return DialogAnswer::kNo;
    }
    // Reached only for a value outside the three enumerators, which also gets the cautious Cancel.
    return DialogAnswer::kCancel;
}

DialogService& Dialogs() {
    DialogService* service = g_service.load(std::memory_order_acquire);
    return service != nullptr ? *service : g_silent;
}

void SetDialogService(DialogService* service) {
    g_service.store(service, std::memory_order_release);
}

}  // namespace vx
