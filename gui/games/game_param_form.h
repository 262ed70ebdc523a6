#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <functional>
#include <string>

#include "games/game_param_model.h"

// The game parameters dialog: where a game's program lies and how it is started. The
// parameters of the stored line ride along in a hidden field, unchanged.
class TGameParamForm : public QDialog {
    Q_OBJECT
public:
    // Chooses a program starting from the current path; empty on a cancel.
    using Chooser = std::function<std::string(const std::string& current, QWidget* parent)>;

    explicit TGameParamForm(QWidget* parent = nullptr);

    static QString Caption();

    void Fill(const vx::games::GameParamModel& model);
    void ReadInto(vx::games::GameParamModel& model) const;
    // The program chooser "浏览" opens (the file dialog for programs unless replaced).
    void setChooser(Chooser chooser) { chooser_ = std::move(chooser); }

    void btnBrowseClick();

    QLabel* Label1 = nullptr;
    QLineEdit* edtFileName = nullptr;
    QPushButton* btnBrowse = nullptr;
    QRadioButton *radCmd = nullptr, *radShell = nullptr;
    QLabel *Label3 = nullptr, *Label4 = nullptr;
    QPushButton *btnOK = nullptr, *btnCancel = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edtParam = nullptr;

public slots:
    // "确认": a path that names no existing file is refused with the error box and the
    // dialog stays open.
    void accept() override;

private:
    void setupUi();

    Chooser chooser_;
};

// Shows the dialog over `parent`, filled from `stored` (possibly empty): the line the user
// confirmed, or empty text on a cancel.
std::string EditLaunchLine(const std::string& stored, QWidget* parent);
