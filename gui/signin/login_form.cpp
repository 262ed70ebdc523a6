/*
 * Implements the sign-in dialog, which owns a TLoginController and only mirrors and forwards its
 * state. Every edit, check box, button and link is wired to the controller. StateChanged repaints
 * through ShowState, StatusChanged fills the status line, and SignedIn accepts the dialog. A
 * readme page is fetched asynchronously into the top area. ShowLoginForm builds a dialog on the
 * stack and may first try a silent sign-in driven by a local event loop. The dialog is shown only
 * when that attempt does not succeed.
 */
#include "gui/signin/login_form.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QUrl>

#include "gui/diag/test_net_form.h"
#include "route/log.h"

namespace vx {

TVXLLoginForm::TVXLLoginForm(client::TClientHandler& handler, app::LoginSettings settings,
                             QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint),
      controller_(std::make_unique<app::TLoginController>(handler, std::move(settings))) {
    setObjectName("TVXLLoginForm");
    setWindowTitle(QString::fromUtf8(app::kLoginWindowCaption));
    setFixedSize(380, 207);
    openPage = [](const std::string& url) {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
    };
    BuildControls();

    // The fields are filled before the textChanged connections exist, so loading the saved values
    // does not echo back into the controller.
    edtUserName->setText(QString::fromStdString(controller_->Account()));
    edtPassword->setText(QString::fromStdString(controller_->Password()));
    chkRemember->setChecked(controller_->Remember());
    // Auto-login always starts unchecked, and the box is hidden in BuildControls.
    chkAutoLogin->setChecked(false);

    connect(edtUserName, &QLineEdit::textChanged, this,
            [this](const QString& text) { controller_->SetAccount(text.toStdString()); });
    connect(edtPassword, &QLineEdit::textChanged, this,
            [this](const QString& text) { controller_->SetPassword(text.toStdString()); });
    // clicked, unlike toggled, fires only on user clicks, so setChecked above does not reach the
    // controller.
    connect(chkRemember, &QCheckBox::clicked, this,
            [this](bool checked) { controller_->SetRemember(checked); });
    connect(chkAutoLogin, &QCheckBox::clicked, this,
            [this](bool checked) { controller_->SetAutoLogin(checked); });
    connect(btnLogin, &QPushButton::clicked, this, [this] { controller_->PressLogin(); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(lblReg, &QLabel::linkActivated, this,
            [this] { openPage(controller_->Service().registerPage); });
    connect(lblFindPass, &QLabel::linkActivated, this,
            [this] { openPage(controller_->Service().findPassPage); });
    connect(lblDeinstallRoute, &QLabel::linkActivated, this,
            [this] { controller_->DeinstallRoute(); });
    connect(lblTestNet, &QLabel::linkActivated, this,
            [this] { ShowTestNet(controller_->Service().testHost, LogFolder(), this); });

    connect(controller_.get(), &app::TLoginController::StatusChanged, lblInfo, &QLabel::setText);
    connect(controller_.get(), &app::TLoginController::StateChanged, this,
            &TVXLLoginForm::ShowState);
    // Accepting ends exec with Accepted, which ShowLoginForm turns into true.
    connect(controller_.get(), &app::TLoginController::SignedIn, this, &QDialog::accept);
    // One repaint up front makes the caption, fields and page match the controller before its
    // first signal.
    ShowState();
    LoadTopic();
}

TVXLLoginForm::~TVXLLoginForm() = default;

// The text is wrapped in a dummy anchor so the label emits linkActivated. Handlers ignore the
// href. adjustSize sizes the label, since only its position is given.
QLabel* TVXLLoginForm::LinkLabel(const char* name, const char* text, int x, int y) {
    auto* label = new QLabel(this);
    label->setObjectName(name);
    label->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(QString::fromUtf8(text)));
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    label->move(x, y);
    label->adjustSize();
    return label;
}

void TVXLLoginForm::BuildControls() {
    wbTopic = new QTextBrowser(this);
    wbTopic->setObjectName("wbTopic");
    wbTopic->setGeometry(0, 0, 380, 49);
    // Links in the topic emit anchorClicked without navigating the browser, and openPage handles
    // them.
    wbTopic->setOpenLinks(false);
    wbTopic->setFrameShape(QFrame::NoFrame);
    wbTopic->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The account field, not the page, has the keyboard when the window opens.
    wbTopic->setFocusPolicy(Qt::NoFocus);
    connect(wbTopic, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& url) { openPage(url.toString().toStdString()); });

    Label1 = new QLabel(QString::fromUtf8("帐号"), this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(40, 62, 36, 22);
    edtUserName = new QLineEdit(this);
    edtUserName->setObjectName("edtUserName");
    edtUserName->setGeometry(80, 62, 170, 22);
    Label2 = new QLabel(QString::fromUtf8("密码"), this);
    Label2->setObjectName("Label2");
    Label2->setGeometry(40, 92, 36, 22);
    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName("edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setGeometry(80, 92, 170, 22);
    lblReg = LinkLabel("lblReg", "注册帐号", 262, 65);
    lblFindPass = LinkLabel("lblFindPass", "找回密码", 262, 95);
    chkRemember = new QCheckBox(QString::fromUtf8("记住登录信息"), this);
    chkRemember->setObjectName("chkRemember");
    chkRemember->setGeometry(80, 120, 120, 20);
    lblDeinstallRoute = LinkLabel("lblDeinstallRoute", "暂时卸载路由", 200, 122);
    lblTestNet = LinkLabel("lblTestNet", "网络通讯测试", 290, 122);
    btnLogin = new QPushButton(QString::fromUtf8(app::kLoginButtonCaption), this);
    btnLogin->setObjectName("btnLogin");
    btnLogin->setGeometry(190, 147, 80, 28);
    btnLogin->setDefault(true);
    btnLogin->setAutoDefault(true);
    btnClose = new QPushButton(QString::fromUtf8("退出"), this);
    btnClose->setObjectName("btnClose");
    btnClose->setGeometry(280, 147, 80, 28);
    btnClose->setAutoDefault(false);
    chkAutoLogin = new QCheckBox(QString::fromUtf8("自动登录"), this);
    chkAutoLogin->setObjectName("chkAutoLogin");
    chkAutoLogin->setGeometry(80, 150, 100, 20);
    chkAutoLogin->hide();
    edtUserName->setFocus();

    // Page 0 holds the status line and page 1 holds the update progress. The order of addWidget
    // below must match the indices ShowState uses.
    bkUpdate = new QStackedWidget(this);
    bkUpdate->setObjectName("bkUpdate");
    bkUpdate->setGeometry(0, 183, 380, 24);
    auto* info = new QWidget;
    info->setObjectName("Info");
    lblInfo = new QLabel(info);
    lblInfo->setObjectName("lblInfo");
    lblInfo->setGeometry(8, 2, 364, 20);
    auto* update = new QWidget;
    update->setObjectName("Update");
    lblUpdateInfo = new QLabel(QString::fromUtf8(app::kUpdatingText), update);
    lblUpdateInfo->setObjectName("lblUpdateInfo");
    lblUpdateInfo->setGeometry(8, 2, 80, 20);
    ggUpdate = new QProgressBar(update);
    ggUpdate->setObjectName("ggUpdate");
    ggUpdate->setGeometry(90, 3, 282, 18);
    ggUpdate->setTextVisible(false);
    ggUpdate->setStyleSheet(
        "QProgressBar { border: 1px solid #5a7bb5; background: #e8eef8; }"
        "QProgressBar::chunk { background: #2f6fd6; }");
    // The file name is a child of the bar and laid over it with a transparent background, so it
    // reads as the bar's caption.
    lblFileName = new QLabel(ggUpdate);
    lblFileName->setObjectName("lblFileName");
    lblFileName->setGeometry(0, 0, 282, 18);
    lblFileName->setAlignment(Qt::AlignCenter);
    lblFileName->setAttribute(Qt::WA_TranslucentBackground);
    lblFileName->setStyleSheet("color: white; background: transparent;");
    bkUpdate->addWidget(info);
    bkUpdate->addWidget(update);
}

void TVXLLoginForm::ShowState() {
    const app::TLoginController& c = *controller_;
    btnLogin->setText(c.ButtonCaption());
    edtUserName->setEnabled(c.EditsEnabled());
    edtPassword->setEnabled(c.EditsEnabled());
    bkUpdate->setCurrentIndex(c.CurrentPage() == app::TLoginController::Page::Info ? 0 : 1);
    // An empty update text falls back to the default updating caption.
    lblUpdateInfo->setText(c.UpdateInfo().isEmpty() ? QString::fromUtf8(app::kUpdatingText)
                                                    : c.UpdateInfo());
    // A gauge counts in int: a size beyond that range is shown in kilobytes.
    const int64_t scale = c.GaugeMaximum() > INT32_MAX ? 1024 : 1;
    // For example, a maximum of 3221225472 exceeds 2147483647, so scale is 1024 and the range
    // becomes 0 to 3145728.
    ggUpdate->setRange(0, static_cast<int>(c.GaugeMaximum() / scale));
    // The value is clamped to the maximum before scaling, so the bar never goes past its range.
    ggUpdate->setValue(static_cast<int>(std::min(c.GaugeValue(), c.GaugeMaximum()) / scale));
    ggUpdate->setVisible(c.GaugeVisible());
    lblFileName->setText(c.FileName());
    lblFileName->setVisible(c.GaugeVisible());
}

void TVXLLoginForm::LoadTopic() {
    const QUrl url(QString::fromStdString(controller_->Service().readmePage));
    // With no valid readme address, no request is made and the area stays blank.
    if (!url.isValid() || url.isEmpty())
        return;
    // The manager is parented to the dialog, and the finished handler uses the dialog as its
    // context, so both go away with it.
    network_ = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    // A transfer stalled for 10000 ms is aborted with an error, which leaves the area empty.
    request.setTransferTimeout(10000);
    QNetworkReply* reply = network_->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // deleteLater frees the reply only after the handler returns, so readAll below still
        // works.
        reply->deleteLater();
        // An unreachable or failing page leaves the area empty.
        if (reply->error() != QNetworkReply::NoError)
            return;
        wbTopic->setHtml(QString::fromUtf8(reply->readAll()));
    });
}

void TVXLLoginForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The window is re-centred on the primary screen's usable area each time it is shown. Without
    // a screen, it stays where it was.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // The controller is told only after the window has been placed.
    controller_->WindowShown();
}

bool ShowLoginForm(client::TClientHandler& handler, const app::LoginSettings& settings,
                   const std::string& account, const std::string& password, bool modal,
                   const std::function<void(app::TLoginController&)>& prepare) {
    TVXLLoginForm form(handler, settings);
    // Setting the text fires textChanged, which the constructor connected, so the override also
    // reaches the controller.
    if (!account.empty())
        form.edtUserName->setText(QString::fromStdString(account));
    if (!password.empty())
        form.edtPassword->setText(QString::fromStdString(password));
    // The hook runs before any sign-in attempt, so its connections see every signal.
    if (prepare)
        prepare(form.Controller());
    if (!modal) {
        app::TLoginController& controller = form.Controller();
        QEventLoop wait;
        // The connection comes before the start. Even so, a quit issued before exec has no effect,
        // which is why the result is checked before waiting.
        QObject::connect(&controller, &app::TLoginController::Decided, &wait, &QEventLoop::quit);
        controller.StartSilentSignIn();
        // A result of 0 means undecided. Only then does the loop run, until Decided quits it.
        if (controller.LoginResult() == 0)
            wait.exec();
        // A positive result means signed in without showing the window. Any other result falls
        // through to the modal dialog.
        if (controller.LoginResult() > 0)
            return true;
    }
    // Both the modal path and a failed silent attempt end here. The answer is true only if the
    // dialog was accepted.
    return form.exec() == QDialog::Accepted;
}

}  // namespace vx
