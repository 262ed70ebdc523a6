#pragma once

#include "route/dialog_service.h"

namespace vx {

// The dialog service of the window program: every box is a real message box, titled with
// the program's name.
class MessageBoxDialogs : public DialogService {
public:
    DialogAnswer Show(DialogIcon icon, const std::string& text, DialogButtons buttons) override;
};

}  // namespace vx
