/*
 * Builds the fixed-size main window (mode tabs, status fields and lamps, the route, log,
 * destination and system tabs, and a tray menu) and ties it to an AccelerationController. Clicks
 * go to the controller's slots, and the controller's signals come back to update captions, enabled
 * states, lamps, traffic labels, the log and the tray. The form's own state is only the tray icon,
 * the two prebuilt icons and the exit flag. setupUi must run before wireController, which uses the
 * widget pointers it creates. Closing hides the window to the tray unless the tray menu's exit
 * asked for a real close, and showing or hiding reports visibility to the controller.
 */
#include "gui/main/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace {

using vx::app::AccelerationController;

// Colours the window names as numbers in blue-green-red order.
QColor FromBgr(unsigned value) {
    // The low byte is red and the high byte is blue; for example 0x0000FF gives red 255 and
    // 0xFF0000 gives blue 255.
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}
const QColor kLampBackground = FromBgr(14609903);
const QColor kByteCountColour = FromBgr(48384);

// Level of a connection log line: failures and dial progress, ordinary lines, destinations.
QColor LogColour(int level) {
    // Negative levels are red, exactly 0 is black, and any positive level is dark blue.
    if (level < 0)
        return Qt::red;
    return level == 0 ? Qt::black : Qt::darkBlue;
}

// The window's icons: a lit dot while connected, a grey one otherwise.
QIcon DotIcon(const QColor& colour) {
    // A 32x32 transparent canvas holds a 26-pixel circle inset by 3 pixels, outlined with a
    // 2-pixel dark grey pen.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(QPen(Qt::darkGray, 2));
    painter.drawEllipse(3, 3, 26, 26);
    return QIcon(pixmap);
}

QFrame* Lamp(QWidget* parent, const QColor& lit) {
    auto* lamp = new QFrame(parent);
    lamp->setFixedSize(14, 14);
    lamp->setFrameShape(QFrame::Box);
    // The lit colour travels with the lamp as a dynamic property, so SetLamp needs no separate
    // table from lamp to colour.
    lamp->setProperty("litColour", lit);
    return lamp;
}

// Report-style list: flat rows, whole-row selection, no editing, and a fixed header that neither
// sorts nor resizes; each entry of widths sets the column at the same index.
QTreeWidget* ReportList(QWidget* parent, const QStringList& columns, const QList<int>& widths) {
    auto* list = new QTreeWidget(parent);
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setHeaderLabels(columns);
    list->header()->setSectionsClickable(false);
    list->header()->setSectionResizeMode(QHeaderView::Fixed);
    for (int column = 0; column < widths.size(); ++column)
        list->setColumnWidth(column, widths[column]);
    return list;
}

}  // namespace

TVXLMainForm::TVXLMainForm(AccelerationController& controller, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint), controller_(controller) {
    // The widgets must exist before wireController connects them and before the lines below set
    // their initial state.
    setupUi();
    wireController();
    setWindowTitle(Caption());
    OpBook->setCurrentIndex(0);
    SysBook->setCurrentIndex(0);
    // The radio buttons start from the controller's current mode rather than a default.
    checkNetModeButton(controller_.netMode());
    // State 0 lights the red lamp and sets the grey icon; no tray icon exists yet, so only the
    // window icons change.
    SetLamp(0);
}

TVXLMainForm::~TVXLMainForm() = default;

QString TVXLMainForm::Caption() {
    return QStringLiteral("VX网游加速器0.1.0.4");
}

void TVXLMainForm::setupUi() {
    setObjectName("TVXLMainForm");
    // The system's font, or the CJK face this machine has.
    QFont font;
    // The families are tried in order, so the first one installed on the machine is used.
    font.setFamilies({"SimSun", "Noto Sans CJK SC", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei"});
    font.setPixelSize(12);
    setFont(font);
    setFixedSize(506, 323);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);
    root->setSpacing(3);

    OpBook = new QTabWidget(this);
    OpBook->setObjectName("OpBook");
    auto* gamePage = new QWidget(OpBook);
    gamePage->setObjectName("Game");
    auto* voicePage = new QWidget(OpBook);
    voicePage->setObjectName("Voice");
    OpBook->addTab(gamePage, "Game");
    OpBook->addTab(voicePage, "Voice");
    OpBook->setFixedHeight(64);
    root->addWidget(OpBook);

    MessagePanel = new QWidget(this);
    auto* panel = new QGridLayout(MessagePanel);
    panel->setContentsMargins(2, 0, 2, 0);
    panel->setVerticalSpacing(1);
    // Each field takes two grid columns, caption then value; for example ("加速节点：", row 0, column
    // 2) puts the caption in grid column 4 and the value in column 5, so three fields fill columns
    // 0 to 5.
    auto field = [&](const char* caption, QLabel*& value, int row, int column) {
        panel->addWidget(new QLabel(QString::fromUtf8(caption), MessagePanel), row, column * 2);
        value = new QLabel(MessagePanel);
        panel->addWidget(value, row, column * 2 + 1);
    };
    field("登录名称：", lblUserName, 0, 0);
    field("上网地址：", lblWANAddress, 0, 1);
    field("加速节点：", lblSpeedInfo, 0, 2);
    field("连接时间：", lblConnTime, 1, 0);
    field("发送数据：", lblBytesSend, 1, 1);
    field("接收数据：", lblBytesRecv, 1, 2);
    QFont bold = font;
    bold.setBold(true);
    for (QLabel* label : {lblConnTime, lblBytesSend, lblBytesRecv}) label->setFont(bold);
    QPalette green = lblBytesSend->palette();
    green.setColor(QPalette::WindowText, kByteCountColour);
    lblBytesSend->setPalette(green);
    lblBytesRecv->setPalette(green);
    panel->addWidget(new QLabel(QStringLiteral("连接信息："), MessagePanel), 2, 0);
    lblLog = new QLabel(MessagePanel);
    QPalette red = lblLog->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    lblLog->setPalette(red);
    // The log label spans grid columns 1 to 4, leaving column 5 of the same row for the lamp
    // panel.
    panel->addWidget(lblLog, 2, 1, 1, 4);

    pnlSingle = new QFrame(MessagePanel);
    pnlSingle->setAutoFillBackground(true);
    QPalette lampPanel = pnlSingle->palette();
    lampPanel.setColor(QPalette::Window, kLampBackground);
    pnlSingle->setPalette(lampPanel);
    auto* lamps = new QHBoxLayout(pnlSingle);
    lamps->setContentsMargins(3, 2, 3, 2);
    pnlDisconnected = Lamp(pnlSingle, Qt::red);
    pnlConnecting = Lamp(pnlSingle, Qt::yellow);
    pnlConnected = Lamp(pnlSingle, QColor(0, 255, 0));
    for (QFrame* lamp : {pnlDisconnected, pnlConnecting, pnlConnected}) lamps->addWidget(lamp);
    panel->addWidget(pnlSingle, 2, 5, Qt::AlignRight);
    root->addWidget(MessagePanel);

    SysBook = new QTabWidget(this);
    SysBook->setObjectName("SysBook");
    root->addWidget(SysBook, 1);

    auto* tabRoutes = new QWidget(SysBook);
    tabRoutes->setObjectName("tabRoutes");
    auto* routes = new QHBoxLayout(tabRoutes);
    routes->setContentsMargins(2, 2, 2, 2);
    lstRoutes =
        ReportList(tabRoutes, {"节点名称", "进程", "数据包收发时间", "丢包率"}, {232, 60, 108, 85});
    lstRoutes->setObjectName("lstRoutes");
    routes->addWidget(lstRoutes, 1);
    auto* buttons = new QVBoxLayout;
    btnTestSpeed = new QPushButton(QStringLiteral("节点测速"), tabRoutes);
    btnConnect = new QPushButton(QString::fromUtf8(vx::app::texts::kConnectCaption), tabRoutes);
    btnDisconnect = new QPushButton(QStringLiteral("断开节点"), tabRoutes);
    // Disconnect starts disabled; only the controller's disconnectEnabledChanged signal turns it
    // on.
    btnDisconnect->setEnabled(false);
    btnClose = new QPushButton(QStringLiteral("关闭"), tabRoutes);
    rbAuto = new QRadioButton(QStringLiteral("自动"), tabRoutes);
    rbNET = new QRadioButton(QStringLiteral("外网"), tabRoutes);
    rbNAT = new QRadioButton(QStringLiteral("内网"), tabRoutes);
    rbProxy = new QRadioButton(QStringLiteral("转发"), tabRoutes);
    for (QWidget* widget : std::initializer_list<QWidget*>{btnTestSpeed, btnConnect, btnDisconnect,
                                                           btnClose, rbAuto, rbNET, rbNAT, rbProxy})
        buttons->addWidget(widget);
    buttons->addStretch();
    routes->addLayout(buttons);
    SysBook->addTab(tabRoutes, QStringLiteral("选择节点服务器"));

    auto* tabLogs = new QWidget(SysBook);
    tabLogs->setObjectName("tabLogs");
    auto* logs = new QHBoxLayout(tabLogs);
    logs->setContentsMargins(2, 2, 2, 2);
    lstLog = new QListWidget(tabLogs);
    lstLog->setObjectName("lstLog");
    lstLog->setUniformItemSizes(true);
    logs->addWidget(lstLog, 1);
    btnClearLog = new QPushButton(QStringLiteral("清除记录"), tabLogs);
    logs->addWidget(btnClearLog, 0, Qt::AlignTop);
    SysBook->addTab(tabLogs, QStringLiteral("连接记录"));

    auto* tabDestServers = new QWidget(SysBook);
    tabDestServers->setObjectName("tabDestServers");
    auto* dests = new QHBoxLayout(tabDestServers);
    dests->setContentsMargins(2, 2, 2, 2);
    lstConn = ReportList(tabDestServers, {"名称", "IP地址"}, {200, 302});
    lstConn->setObjectName("lstConn");
    dests->addWidget(lstConn, 1);
    auto* destButtons = new QVBoxLayout;
    btnDelteRoute = new QPushButton(QStringLiteral("移除当前"), tabDestServers);
    btnDeleteAllRoute = new QPushButton(QStringLiteral("移除所有"), tabDestServers);
    destButtons->addWidget(btnDelteRoute);
    destButtons->addWidget(btnDeleteAllRoute);
    destButtons->addStretch();
    dests->addLayout(destButtons);
    SysBook->addTab(tabDestServers, QStringLiteral("已加速的连接"));

    auto* tabSystem = new QWidget(SysBook);
    auto* system = new QVBoxLayout(tabSystem);
    for (const char* line :
         {"如果游戏不能加速，请先卸载路由，再重新安装路由。", "安装或卸载路由时请先关闭所有游戏。",
          "安装路由后，新启动的程序才会经过加速器。"})
        system->addWidget(new QLabel(QString::fromUtf8(line), tabSystem));
    auto* systemButtons = new QHBoxLayout;
    btnInstallRoute = new QPushButton(QStringLiteral("安装路由"), tabSystem);
    btnDeinstallRoute = new QPushButton(QStringLiteral("卸载路由"), tabSystem);
    systemButtons->addWidget(btnInstallRoute);
    systemButtons->addWidget(btnDeinstallRoute);
    systemButtons->addStretch();
    system->addLayout(systemButtons);
    system->addStretch();
    SysBook->addTab(tabSystem, QStringLiteral("系统操作"));

    // The tray menu is built even without a system tray; CreateTrayIcon attaches it only when a
    // tray exists.
    TrayPopup = new QMenu(this);
    miShowMainForm = TrayPopup->addAction(QStringLiteral("打开加速器窗口"));
    miReply = TrayPopup->addAction(QStringLiteral("论坛反馈"));
    miExit = TrayPopup->addAction(QStringLiteral("退出加速器"));

    // Both icons are painted once here; SetLamp only chooses between them.
    connectedIcon_ = DotIcon(QColor(0, 200, 0));
    otherIcon_ = DotIcon(Qt::lightGray);
    nameControls();

    // The window is centred on the primary screen's free area; with no screen it keeps its default
    // position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Tests and the headless journey find the controls by these names.
void TVXLMainForm::nameControls() {
    const std::pair<QObject*, const char*> names[] = {{MessagePanel, "MessagePanel"},
                                                      {lblUserName, "lblUserName"},
                                                      {lblWANAddress, "lblWANAddress"},
                                                      {lblSpeedInfo, "lblSpeedInfo"},
                                                      {lblConnTime, "lblConnTime"},
                                                      {lblBytesSend, "lblBytesSend"},
                                                      {lblBytesRecv, "lblBytesRecv"},
                                                      {lblLog, "lblLog"},
                                                      {btnTestSpeed, "btnTestSpeed"},
                                                      {btnConnect, "btnConnect"},
                                                      {btnDisconnect, "btnDisconnect"},
                                                      {btnClose, "btnClose"},
                                                      {rbAuto, "rbAuto"},
                                                      {rbNET, "rbNET"},
                                                      {rbNAT, "rbNAT"},
                                                      {rbProxy, "rbProxy"},
                                                      {btnClearLog, "btnClearLog"},
                                                      {btnDelteRoute, "btnDelteRoute"},
                                                      {btnDeleteAllRoute, "btnDeleteAllRoute"},
                                                      {btnInstallRoute, "btnInstallRoute"},
                                                      {btnDeinstallRoute, "btnDeinstallRoute"},
                                                      {pnlSingle, "pnlSingle"},
                                                      {pnlDisconnected, "pnlDisconnected"},
                                                      {pnlConnecting, "pnlConnecting"},
                                                      {pnlConnected, "pnlConnected"},
                                                      {TrayPopup, "TrayPopup"},
                                                      {miShowMainForm, "miShowMainForm"},
                                                      {miReply, "miReply"},
                                                      {miExit, "miExit"}};
    // Names are assigned only after every widget in the table exists, so no entry is a null
    // pointer.
    for (const auto& [object, name] : names) object->setObjectName(name);
}

void TVXLMainForm::wireController() {
    auto& c = controller_;
    connect(btnConnect, &QPushButton::clicked, &c, &AccelerationController::connectClicked);
    connect(btnDisconnect, &QPushButton::clicked, &c, &AccelerationController::disconnectClicked);
    connect(btnClose, &QPushButton::clicked, this, &TVXLMainForm::btnCloseClick);
    connect(btnClearLog, &QPushButton::clicked, this, &TVXLMainForm::btnClearLogClick);
    // clicked fires on user clicks but not on setChecked, so checkNetModeButton can set the
    // buttons without sending the mode back to the controller.
    connect(rbAuto, &QRadioButton::clicked, &c, [&c] { c.setNetMode(vx::app::kModeAuto); });
    connect(rbNET, &QRadioButton::clicked, &c, [&c] { c.setNetMode(vx::app::kModeInternet); });
    connect(rbNAT, &QRadioButton::clicked, &c, [&c] { c.setNetMode(vx::app::kModeNat); });
    connect(rbProxy, &QRadioButton::clicked, &c, [&c] { c.setNetMode(vx::app::kModeProxy); });
    connect(btnInstallRoute, &QPushButton::clicked, &c,
            &AccelerationController::installRouteClicked);
    connect(btnDeinstallRoute, &QPushButton::clicked, &c,
            &AccelerationController::deinstallRouteClicked);
    connect(miShowMainForm, &QAction::triggered, this, &TVXLMainForm::miShowMainFormClick);
    connect(miExit, &QAction::triggered, this, &TVXLMainForm::miExitClick);
    connect(miReply, &QAction::triggered, this, &TVXLMainForm::replyRequested);

    connect(&c, &AccelerationController::logLine, this, &TVXLMainForm::appendLog);
    connect(&c, &AccelerationController::lampChanged, this, &TVXLMainForm::SetLamp);
    connect(&c, &AccelerationController::connectButtonChanged, this,
            [this](const QString& caption, bool enabled) {
                btnConnect->setText(caption);
                btnConnect->setEnabled(enabled);
            });
    connect(&c, &AccelerationController::disconnectEnabledChanged, btnDisconnect,
            &QWidget::setEnabled);
    // The node list, mode buttons and speed test are enabled or disabled as one group.
    connect(&c, &AccelerationController::nodeControlsEnabledChanged, this, [this](bool enabled) {
        for (QWidget* widget : std::initializer_list<QWidget*>{lstRoutes, rbAuto, rbNET, rbNAT,
                                                               rbProxy, btnTestSpeed})
            widget->setEnabled(enabled);
    });
    connect(&c, &AccelerationController::speedInfoChanged, lblSpeedInfo, &QLabel::setText);
    connect(&c, &AccelerationController::trafficChanged, this,
            [this](const QString& sent, const QString& received, const QString& time) {
                lblBytesSend->setText(sent);
                lblBytesRecv->setText(received);
                lblConnTime->setText(time);
            });
    // Clearing the traffic also empties the accelerated-connection list, but the account labels
    // keep their text.
    connect(&c, &AccelerationController::trafficCleared, this, [this] {
        for (QLabel* label : {lblSpeedInfo, lblConnTime, lblBytesSend, lblBytesRecv})
            label->clear();
        lstConn->clear();
    });
    connect(&c, &AccelerationController::trayHintChanged, this, [this](const QString& hint) {
        // No tray icon means nothing to update; an empty hint falls back to the window title.
        if (trayIcon_)
            trayIcon_->setToolTip(hint.isEmpty() ? windowTitle() : hint);
    });
    connect(&c, &AccelerationController::balloon, this, [this](const QString& text, int seconds) {
        if (trayIcon_)
            trayIcon_->showMessage(windowTitle(), text, QSystemTrayIcon::Information,
                                   seconds * 1000);
    });
}

void TVXLMainForm::checkNetModeButton(int mode) {
    // A mode the buttons do not know checks none and stays the mode in use.
    for (QRadioButton* button : {rbAuto, rbNET, rbNAT, rbProxy}) button->setAutoExclusive(false);
    rbAuto->setChecked(mode == vx::app::kModeAuto);
    rbNET->setChecked(mode == vx::app::kModeInternet);
    rbNAT->setChecked(mode == vx::app::kModeNat);
    rbProxy->setChecked(mode == vx::app::kModeProxy);
    for (QRadioButton* button : {rbAuto, rbNET, rbNAT, rbProxy}) button->setAutoExclusive(true);
}

void TVXLMainForm::appendLog(int level, const QString& text) {
    // The red label repeats only the latest line, while the list keeps every line with its level
    // stored under UserRole.
    lblLog->setText(text);
    auto* item = new QListWidgetItem(text, lstLog);
    item->setData(Qt::UserRole, level);
    item->setForeground(LogColour(level));
    // A fixed 16-pixel height matches setUniformItemSizes, and making the new item current scrolls
    // the list to it.
    item->setSizeHint(QSize(0, 16));
    lstLog->setCurrentItem(item);
}

void TVXLMainForm::SetLamp(int state) {
    // 2 lights the connected lamp, 1 the connecting lamp, and any other value, negatives included,
    // the disconnected lamp.
    const QFrame* lit = state == 2 ? pnlConnected : state == 1 ? pnlConnecting : pnlDisconnected;
    for (QFrame* lamp : {pnlDisconnected, pnlConnecting, pnlConnected}) {
        QPalette palette = lamp->palette();
        palette.setColor(QPalette::Window, lamp == lit ? lamp->property("litColour").value<QColor>()
                                                       : kLampBackground);
        // A frame paints its Window colour only with auto-fill on; without it the palette change
        // would not show.
        lamp->setAutoFillBackground(true);
        lamp->setPalette(palette);
    }
    const QIcon& icon = state == 2 ? connectedIcon_ : otherIcon_;
    setWindowIcon(icon);
    // The application-wide icon is left alone while the application is shutting down.
    if (!QApplication::closingDown())
        QApplication::setWindowIcon(icon);
    if (trayIcon_)
        trayIcon_->setIcon(icon);
}

void TVXLMainForm::ShowAccount(const QString& userName, const QString& wanAddress) {
    lblUserName->setText(userName);
    lblWANAddress->setText(wanAddress);
}

void TVXLMainForm::CreateTrayIcon() {
    CreateTrayIcon(QSystemTrayIcon::isSystemTrayAvailable());
}

void TVXLMainForm::CreateTrayIcon(bool desktopHasTray) {
    // A second call does nothing; with no tray there is no icon, and closeEvent then closes the
    // window for real.
    if (trayIcon_ || !desktopHasTray)
        return;
    trayIcon_ = std::make_unique<QSystemTrayIcon>(windowIcon(), this);
    trayIcon_->setContextMenu(TrayPopup);
    trayIcon_->setToolTip(windowTitle());
    connect(trayIcon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A single click (Trigger) or a double click on the tray icon restores the window.
                if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
                    miShowMainFormClick();
            });
    trayIcon_->show();
}

void TVXLMainForm::miShowMainFormClick() {
    // Only the minimized flag is cleared; maximized or other state bits are kept.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TVXLMainForm::miExitClick() {
    // The flag is set before close so that closeEvent accepts the close instead of hiding to the
    // tray.
    exitRequested_ = true;
    close();
}

void TVXLMainForm::btnCloseClick() {
    close();
}

void TVXLMainForm::btnClearLogClick() {
    // The list and the controller's log files are cleared; the red label keeps showing the last
    // line.
    lstLog->clear();
    controller_.clearLogFiles();
}

void TVXLMainForm::closeEvent(QCloseEvent* event) {
    // While a tray icon exists, an ordinary close only hides the window, and hideEvent then
    // reports it as invisible to the controller.
    if (trayIcon_ && !exitRequested_) {
        hide();
        event->ignore();
        return;
    }
    event->accept();
}

void TVXLMainForm::showEvent(QShowEvent* event) {
    // The controller learns of visibility on every show and hide, whether it comes from the tray,
    // close or the window manager.
    controller_.setWindowVisible(true);
    QWidget::showEvent(event);
}

void TVXLMainForm::hideEvent(QHideEvent* event) {
    controller_.setWindowVisible(false);
    QWidget::hideEvent(event);
}
