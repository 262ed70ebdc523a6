#pragma once

#include <deque>
#include <string>
#include <vector>

#include "route/dialog_service.h"

namespace vx::test {

// Stands in for the user: records every box shown and gives the answers set beforehand
// (OK when none is left). Installed for its own lifetime.
class DialogAnswerer : public DialogService {
public:
    struct Shown {
        DialogIcon icon;
        std::string text;
        DialogButtons buttons;
    };

    DialogAnswerer() { SetDialogService(this); }
    ~DialogAnswerer() override { SetDialogService(nullptr); }
    DialogAnswerer(const DialogAnswerer&) = delete;
    DialogAnswerer& operator=(const DialogAnswerer&) = delete;

    void Answer(DialogAnswer answer) { answers_.push_back(answer); }
    const std::vector<Shown>& shown() const { return shown_; }

    DialogAnswer Show(DialogIcon icon, const std::string& text, DialogButtons buttons) override {
        shown_.push_back({icon, text, buttons});
        if (answers_.empty())
            return DialogAnswer::kOk;
        const DialogAnswer next = answers_.front();
        answers_.pop_front();
        return next;
    }

private:
    std::deque<DialogAnswer> answers_;
    std::vector<Shown> shown_;
};

}  // namespace vx::test
