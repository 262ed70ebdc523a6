/*
 * Asks the user for one existing file through a modal Qt file dialog and returns the path as a
 * standard string.
 */
#include "gui/common/browse_for_file.h"

#include <QFileDialog>
#include <QFileInfo>

namespace vx {

std::string BrowseForFile(const std::string& filter, const std::string& fileName) {
    QFileDialog dialog(nullptr, QString(),
                       QFileInfo(QString::fromStdString(fileName)).absolutePath(),
                       QString::fromStdString(filter));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    // In ExistingFile mode only one path can be chosen, so the first selected file is the choice.
    return dialog.selectedFiles().first().toStdString();
}

}  // namespace vx
