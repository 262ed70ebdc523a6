#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QPlainTextEdit;
class QPushButton;

namespace vx {

// The network self-test window: runs the test, keeps the lines of every run, exports them.
class TTestNetForm : public QDialog {
    Q_OBJECT
public:
    // `testHost` is the service's web host; `port` its web port.
    TTestNetForm(std::string testHost, uint16_t port, std::string logFolder,
                 QWidget* parent = nullptr);

    void btnTestClick();
    void btnExportClick();
    std::vector<std::string> Lines() const;

    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* btnTest = nullptr;
    QPushButton* btnExport = nullptr;
    QPushButton* btnClose = nullptr;

private:
    std::string testHost_;
    uint16_t port_;
    std::string logFolder_;
};

// Shows the self-test window modally and frees it.
void ShowTestNet(const std::string& testHost, const std::string& logFolder, QWidget* parent,
                 uint16_t port = 80);

}  // namespace vx
