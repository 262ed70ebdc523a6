#pragma once

#include <string>

// Message boxes of the system go through one small service. The main program installs
// one that shows real boxes; until then, and in every process without a user, boxes are
// not shown and the cautious answer is given. Tests install an answerer of their own.
namespace vx {

enum class DialogIcon { kInformation, kWarning, kError, kQuestion };
enum class DialogButtons { kOk, kOkCancel, kYesNo };
enum class DialogAnswer { kOk = 1, kCancel = 2, kYes = 6, kNo = 7 };

class DialogService {
public:
    virtual ~DialogService() = default;
    virtual DialogAnswer Show(DialogIcon icon, const std::string& text, DialogButtons buttons) = 0;
};

// Shows nothing. Answers OK to a box that only informs, and Cancel or No to any question,
// so that nothing is done on a user's behalf without the user.
class SilentDialogService : public DialogService {
public:
    DialogAnswer Show(DialogIcon icon, const std::string& text, DialogButtons buttons) override;
};

// The service in use.
DialogService& Dialogs();
// Installs `service` (not owned; it must outlive its use); null restores the silent one.
void SetDialogService(DialogService* service);

}  // namespace vx
