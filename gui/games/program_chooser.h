#pragma once

#include <QSortFilterProxyModel>
#include <string>

class QWidget;

namespace vx {

// What the program chooser lists: every folder, and of the files only those the user may
// run (see games::IsProgramFile). Sits over the file dialog's file-system model.
class ProgramFilesOnly : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
};

// A file dialog that offers programs only, opened in the folder of `current` with its file
// name proposed; only an existing file can be chosen. The chosen path, or empty on a cancel.
std::string ChooseProgram(const std::string& current, QWidget* parent);

}  // namespace vx
