/*
 * Builds the network self-test dialog by hand at fixed positions and wires its three buttons. Each
 * test appends the lines RunNetTest gives to the read-only text box. Export splits the whole text
 * of the box back into lines for ExportNetTest. Close rejects the dialog. ShowTestNet creates the
 * dialog on the stack, runs it modally and frees it on return.
 */
#include "gui/diag/test_net_form.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include "diag/net_test.h"
#include "route/dialog_service.h"

namespace vx {

TTestNetForm::TTestNetForm(std::string testHost, uint16_t port, std::string logFolder,
                           QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      testHost_(std::move(testHost)),
      port_(port),
      logFolder_(std::move(logFolder)) {
    setObjectName("TTestNetForm");
    setWindowTitle(QString::fromUtf8("网络测试"));
    setFixedSize(275, 348);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    // Lines stay whole, as they read in the exported file.
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setGeometry(9, 9, 256, 286);
    btnTest = new QPushButton(QString::fromUtf8("测试"), this);
    btnTest->setObjectName("btnTest");
    btnTest->setGeometry(9, 308, 75, 27);
    btnExport = new QPushButton(QString::fromUtf8("导出"), this);
    btnExport->setObjectName("btnExport");
    btnExport->setGeometry(100, 308, 75, 27);
    btnClose = new QPushButton(QString::fromUtf8("关闭"), this);
    btnClose->setObjectName("btnClose");
    btnClose->setGeometry(190, 308, 75, 27);
    connect(btnTest, &QPushButton::clicked, this, &TTestNetForm::btnTestClick);
    connect(btnExport, &QPushButton::clicked, this, &TTestNetForm::btnExportClick);
    // Escape closes through reject(), as the cancel button does.
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

void TTestNetForm::btnTestClick() {
    // Runs are appended, not replaced, so the box and the export hold every run since the dialog
    // opened.
    for (const auto& line : RunNetTest(testHost_, port_))
        Memo1->appendPlainText(QString::fromStdString(line));
}

std::vector<std::string> TTestNetForm::Lines() const {
    std::vector<std::string> lines;
    const QString text = Memo1->toPlainText();
    // An empty box gives no lines, rather than the one empty line that split would return.
    if (text.isEmpty())
        return lines;
    // Example: a text "a\nb" gives the two lines "a" and "b".
    for (const QString& line : text.split('\n')) lines.push_back(line.toStdString());
    return lines;
}

void TTestNetForm::btnExportClick() {
    std::string error;
    // A failed export shows the text ExportNetTest left in error, and a successful one shows
    // nothing.
    if (!ExportNetTest(Lines(), logFolder_, error))
        Dialogs().Show(DialogIcon::kError, error, DialogButtons::kOk);
}

void ShowTestNet(const std::string& testHost, const std::string& logFolder, QWidget* parent,
                 uint16_t port) {
    TTestNetForm form(testHost, port, logFolder, parent);
    form.exec();
}

}  // namespace vx
