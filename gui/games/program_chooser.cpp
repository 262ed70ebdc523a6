#include "gui/games/program_chooser.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>

#include "games/program_files.h"

namespace vx {

bool ProgramFilesOnly::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (files == nullptr)
        return true;
    const QModelIndex index = files->index(sourceRow, 0, sourceParent);
    // Folders stay, so the user can walk to the game's folder.
    if (files->isDir(index))
        return true;
    return games::IsProgramFile(files->filePath(index).toStdString());
}

std::string ChooseProgram(const std::string& current, QWidget* parent) {
    const QFileInfo proposed(QString::fromStdString(current));
    QFileDialog dialog(parent);
    // The desktop's own dialog would not take the filter, which is no name pattern: a
    // program on Linux is any file with the right to run it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setProxyModel(new ProgramFilesOnly(&dialog));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!current.empty() && proposed.absoluteDir().exists()) {
        dialog.setDirectory(proposed.absolutePath());
        dialog.selectFile(proposed.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first().toStdString();
}

}  // namespace vx
