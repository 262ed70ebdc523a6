/*
 * Shows a modal Qt message box over the active window. It maps the program's icon and button kinds
 * to Qt's standard ones, and the pressed button back to the program's answers.
 */
#include "gui/common/message_box_dialogs.h"

#include <QApplication>
#include <QMessageBox>

namespace vx {

DialogAnswer MessageBoxDialogs::Show(DialogIcon icon, const std::string& text,
                                     DialogButtons buttons) {
    // When no window is active, the box has no parent and shows as its own window.
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QApplication::applicationName());
    box.setText(QString::fromStdString(text));
    switch (icon) {
        case DialogIcon::kInformation:
            box.setIcon(QMessageBox::Information);
            break;
        case DialogIcon::kWarning:
            box.setIcon(QMessageBox::Warning);
            break;
        case DialogIcon::kError:
            box.setIcon(QMessageBox::Critical);
            break;
        case DialogIcon::kQuestion:
            box.setIcon(QMessageBox::Question);
            break;
    }
    switch (buttons) {
        case DialogButtons::kOk:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case DialogButtons::kOkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case DialogButtons::kYesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
    }
    // exec returns the pressed standard button. Cancel, and any other value not listed, falls to
    // the default case.
    switch (box.exec()) {
        case QMessageBox::Ok:
            return DialogAnswer::kOk;
        case QMessageBox::Yes:
            return DialogAnswer::kYes;
        case QMessageBox::No:
            return DialogAnswer::kNo;
        default:
            // Example: a Yes/No box closed without a choice answers kNo, while an Ok/Cancel box
            // answers kCancel, also for its Cancel button.
            return buttons == DialogButtons::kYesNo ? DialogAnswer::kNo : DialogAnswer::kCancel;
    }
}

}  // namespace vx
