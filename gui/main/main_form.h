#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>
#include <memory>

#include "app/acceleration_controller.h"

// The main window: shows what the acceleration controller decides (connection state,
// lamps, the connection log, traffic) and hands the user's clicks to it. The node list
// (lstRoutes) and the accelerated connections (lstConn) are filled by their own
// controllers; the game and voice pages sit in OpBook.
class TVXLMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TVXLMainForm(vx::app::AccelerationController& controller, QWidget* parent = nullptr);
    ~TVXLMainForm() override;

    static QString Caption();

    // After sign-in: the notification-area icon, where the desktop has one. Without it,
    // closing the window ends the program.
    void CreateTrayIcon();
    // The same, told whether the desktop has a notification area (for tests).
    void CreateTrayIcon(bool desktopHasTray);
    bool HasTrayIcon() const { return trayIcon_ != nullptr; }
    // Shows the window and brings it to the front (menu item, icon, a later start).
    void miShowMainFormClick();
    void miExitClick();
    void btnCloseClick();
    void btnClearLogClick();
    // The signed-in account and public address in the message panel.
    void ShowAccount(const QString& userName, const QString& wanAddress);
    void SetLamp(int state);

    // Widgets, named as the system names them, for the pages and controllers that fill them.
    QTabWidget* OpBook = nullptr;
    QWidget* MessagePanel = nullptr;
    QLabel *lblUserName = nullptr, *lblWANAddress = nullptr, *lblSpeedInfo = nullptr;
    QLabel *lblConnTime = nullptr, *lblBytesSend = nullptr, *lblBytesRecv = nullptr;
    QLabel* lblLog = nullptr;
    QTabWidget* SysBook = nullptr;
    QTreeWidget* lstRoutes = nullptr;
    QPushButton *btnTestSpeed = nullptr, *btnConnect = nullptr, *btnDisconnect = nullptr;
    QPushButton* btnClose = nullptr;
    QRadioButton *rbAuto = nullptr, *rbNET = nullptr, *rbNAT = nullptr, *rbProxy = nullptr;
    QListWidget* lstLog = nullptr;
    QPushButton* btnClearLog = nullptr;
    QTreeWidget* lstConn = nullptr;
    QPushButton *btnDelteRoute = nullptr, *btnDeleteAllRoute = nullptr;
    QPushButton *btnInstallRoute = nullptr, *btnDeinstallRoute = nullptr;
    QFrame* pnlSingle = nullptr;
    QFrame *pnlDisconnected = nullptr, *pnlConnecting = nullptr, *pnlConnected = nullptr;
    QMenu* TrayPopup = nullptr;
    QAction *miShowMainForm = nullptr, *miReply = nullptr, *miExit = nullptr;

signals:
    void replyRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setupUi();
    void nameControls();
    void wireController();
    void checkNetModeButton(int mode);
    void appendLog(int level, const QString& text);

    vx::app::AccelerationController& controller_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    bool exitRequested_ = false;
    QIcon connectedIcon_, otherIcon_;
};
