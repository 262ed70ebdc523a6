/*
 * Builds and runs the modal dialog that edits a game's launch settings: a program path, a start
 * mode chosen by two radio buttons, and a hidden parameters field. Fill copies a GameParamModel
 * into the widgets and ReadInto copies them back. The browse button and the OK button each read
 * the widgets into a fresh model before deciding anything, so the model's own rules judge the
 * form's current contents. EditLaunchLine plugs the dialog into vx::games::EditLaunchLine as the
 * step that shows the form and reads it back, plus a second callback that reports errors.
 */
#include "gui/games/game_param_form.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/games/program_chooser.h"
#include "route/dialog_service.h"

TGameParamForm::TGameParamForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), chooser_(vx::ChooseProgram) {
    setupUi();
}

QString TGameParamForm::Caption() {
    return QStringLiteral("设置游戏参数");
}

void TGameParamForm::setupUi() {
    setObjectName("TGameParamForm");
    setWindowTitle(Caption());
    setModal(true);

    auto* root = new QVBoxLayout(this);
    auto* path = new QHBoxLayout;
    Label1 = new QLabel(QStringLiteral("游戏路径"), this);
    Label1->setObjectName("Label1");
    edtFileName = new QLineEdit(this);
    edtFileName->setObjectName("edtFileName");
    edtFileName->setMinimumWidth(260);
    btnBrowse = new QPushButton(QStringLiteral("浏览"), this);
    btnBrowse->setObjectName("btnBrowse");
    // Without this the focused browse button would take Enter, and the default OK button could not
    // receive it.
    btnBrowse->setAutoDefault(false);
    path->addWidget(Label1);
    path->addWidget(edtFileName, 1);
    path->addWidget(btnBrowse);
    root->addLayout(path);

    auto* modes = new QHBoxLayout;
    radCmd = new QRadioButton(QStringLiteral("默认启动模式"), this);
    radCmd->setObjectName("radCmd");
    radShell = new QRadioButton(QStringLiteral("兼容启动模式"), this);
    radShell->setObjectName("radShell");
    // One mode is checked from the start, so a form that is never filled still yields a definite
    // compatible flag.
    radCmd->setChecked(true);
    modes->addWidget(radCmd);
    modes->addWidget(radShell);
    modes->addStretch();
    root->addLayout(modes);

    Label3 = new QLabel(QStringLiteral("多数情况下，不需要修改启动模式，当出现提示选择打开方式的"),
                        this);
    Label3->setObjectName("Label3");
    Label4 = new QLabel(QStringLiteral("时候，可以尝试使用兼容启动模式"), this);
    Label4->setObjectName("Label4");
    for (QLabel* label : {Label3, Label4}) {
        QPalette grey = label->palette();
        grey.setColor(QPalette::WindowText, Qt::gray);
        label->setPalette(grey);
        root->addWidget(label);
    }

    // Not editable here: they only carry the stored parameters into the new line.
    Label2 = new QLabel(QStringLiteral("游戏参数"), this);
    Label2->setObjectName("Label2");
    edtParam = new QLineEdit(this);
    edtParam->setObjectName("edtParam");
    Label2->hide();
    edtParam->hide();

    auto* buttons = new QHBoxLayout;
    btnOK = new QPushButton(QStringLiteral("确认"), this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    root->addLayout(buttons);
    // The dialog takes the size its contents need and cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnBrowse, &QPushButton::clicked, this, &TGameParamForm::btnBrowseClick);
    connect(btnOK, &QPushButton::clicked, this, &TGameParamForm::accept);
    // Escape rejects as well (the dialog's own key).
    connect(btnCancel, &QPushButton::clicked, this, &TGameParamForm::reject);
}

void TGameParamForm::Fill(const vx::games::GameParamModel& model) {
    edtFileName->setText(QString::fromStdString(model.fileName));
    edtParam->setText(QString::fromStdString(model.parameters));
    // Both buttons are set explicitly, so the pair matches model.compatible whatever was checked
    // before, including after an earlier Fill.
    radShell->setChecked(model.compatible);
    radCmd->setChecked(!model.compatible);
}

void TGameParamForm::ReadInto(vx::games::GameParamModel& model) const {
    model.fileName = edtFileName->text().toStdString();
    model.parameters = edtParam->text().toStdString();
    model.compatible = radShell->isChecked();
}

void TGameParamForm::btnBrowseClick() {
    // A scratch model filled from the widgets lets TakeChosenFile judge the chosen path against
    // what the form currently holds.
    vx::games::GameParamModel model("");
    ReadInto(model);
    if (!chooser_)
        return;
    const std::string chosen = chooser_(model.fileName, this);
    // The field changes only when the model takes the chosen path; a cancelled chooser returns
    // empty text, which leaves the typed path as it was.
    if (model.TakeChosenFile(chosen))
        edtFileName->setText(QString::fromStdString(model.fileName));
}

void TGameParamForm::accept() {
    vx::games::GameParamModel model("");
    ReadInto(model);
    // The model decides whether the path is acceptable; on an error message the box is shown and
    // returning early keeps the dialog open.
    if (const auto error = model.ConfirmError()) {
        vx::Dialogs().Show(vx::DialogIcon::kError, *error, vx::DialogButtons::kOk);
        return;
    }
    QDialog::accept();
}

std::string EditLaunchLine(const std::string& stored, QWidget* parent) {
    // The form lives on the stack for the whole edit, so the lambdas below can capture it by
    // reference, and each time the form is shown again it is the same dialog.
    TGameParamForm form(parent);
    return vx::games::EditLaunchLine(
        stored,
        [&form](vx::games::GameParamModel& model) {
            form.Fill(model);
            // A cancel or Escape returns false without reading the widgets, so nothing typed in a
            // cancelled form reaches the model.
            if (form.exec() != QDialog::Accepted)
                return false;
            form.ReadInto(model);
            return true;
        },
        [](const std::string& error) {
            // The file went away after the form let it pass: the form opens again.
            vx::Dialogs().Show(vx::DialogIcon::kError, error, vx::DialogButtons::kOk);
        });
}
