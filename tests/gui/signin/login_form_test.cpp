#include "gui/signin/login_form.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "app/signin/login_server_discovery.h"
#include "client/client_handler.h"
#include "platform/settings/profile.h"
#include "tests/client/qt_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/dialog_answerer.h"
#include "tests/support/noise.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

using test::Noise;
using test::PumpUntil;

// Loopback addresses of this test process alone, so concurrent runs never meet: `which`
// tells the servers of one test apart.
std::string OwnAddress(int which) {
    unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(60 + which) + "." + std::to_string((pid >> 8) & 0xff) + "." +
           std::to_string((pid & 0xfe) + 1);
}

// A listener whose accept queue is full: connects to it stall (their SYNs are dropped)
// until Drain makes room, so a probe connects only seconds later.
class StallingListener {
public:
    StallingListener(const std::string& address, uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // ok_ is chained through each step, so any failing call leaves ok() false and the test
        // skips rather than misreads a stall.
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 0) == 0;
        filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The filler's connection occupies the backlog of 0, so each further connect waits rather
        // than completing.
        ok_ = ok_ && connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ok_ = ok_ && fcntl(fd_, F_SETFL, O_NONBLOCK) == 0;  // Drain stops at an empty queue
    }
    // The filler and every drained connection stay open until here, so a probe that got through
    // sees a live peer and not a reset.
    ~StallingListener() {
        close(filler_);
        close(fd_);
        for (int fd : accepted_) close(fd);
    }
    bool ok() const { return ok_; }
    void Drain() {
        int fd;
        // The filler is taken off the queue as well, freeing room for the stalled probes to
        // complete their handshake.
        while ((fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0)
            accepted_.push_back(fd);
    }

private:
    int fd_ = -1, filler_ = -1;
    bool ok_ = false;
    std::vector<int> accepted_;
};

// Accepts and never answers; tells whether its peer has gone.
class SilentServer {
public:
    SilentServer(const std::string& address, uint16_t port) {
        server_.listen(QHostAddress(QString::fromStdString(address)), port);
        // Each accepted socket gets its own handlers; the lambdas capture this, so the server must
        // outlive its peers' signals, as it does within each test.
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* peer = server_.nextPendingConnection()) {
                ++connections_;
                QObject::connect(peer, &QTcpSocket::readyRead,
                                 [this, peer] { received_ += peer->readAll().size(); });
                QObject::connect(peer, &QTcpSocket::disconnected, [this] { ++closed_; });
            }
        });
    }
    bool listening() const { return server_.isListening(); }
    int connections() const { return connections_; }
    int closed() const { return closed_; }
    qint64 received() const { return received_; }

private:
    QTcpServer server_;
    int connections_ = 0, closed_ = 0;
    qint64 received_ = 0;
};

class LoginFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The QApplication is made once per process and never deleted; argc and argv are static
        // because Qt keeps referring to them.
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "vexalon-test";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        // The found login server is kept across forms, so it is cleared here to keep one test's
        // discovery from serving the next.
        app::ClearFoundServer();
        test::MarkPortable(program_.path());
        // Accounts carry an account, a password, two more fields and an optional number; bob's 1
        // and carol's 5 yield the failing results ReplyOutcomes expects.
        test::WriteTextFile(serverDir_.File("accounts"),
                            "alice secret vpn-alice vpn-pass\n"
                            "bob hunter2 vpn-bob vpn-bob-pass 1\n"
                            "carol five vpn-carol vpn-carol-pass 5\n");
        // Writing and then removing a placeholder leaves an empty files folder for the server;
        // tests add their own update files to it.
        test::WriteTextFile(serverDir_.File("files/.keep"), "");
        ASSERT_EQ(unlink(serverDir_.File("files/.keep").c_str()), 0);
        // Port 0 lets the server pick a free port, which it reports in its output.
        server_ =
            test::ChildProcess({test::BinDir() + "vexalon-loginserver", "--listen", OwnAddress(0),
                                "--port", "0", "--accounts", serverDir_.File("accounts"), "--files",
                                serverDir_.File("files"), "--chunk", "4000"},
                               {}, {}, true);
        ASSERT_TRUE(test::WaitUntil([&] { return ServerSaid("listening "); }));
        std::string out = server_.Output();
        // The digits after "listening " are the port: an output of "listening 41234" gives 41234,
        // since stoi stops at the first non-digit.
        port_ = static_cast<uint16_t>(std::stoi(out.substr(out.find("listening ") + 10)));
        // Every page of the service on loopback, where nothing answers: no test reaches out.
        Ini("Service", "DefaultLoginServer", "127.0.0.1");
        for (const char* page : {"ReadmePage", "RegisterPage", "FindPassPage", "ForumPage"})
            Ini("Service", page, "http://127.0.0.1:1/");
        // The test host gets an address of this process too, so the self-test page never touches a
        // shared address.
        Ini("Service", "TestHost", OwnAddress(9));
    }
    void TearDown() override {
        // The form holds a reference to the handler, so it must be destroyed first; MakeForm keeps
        // the same order when it replaces both.
        form_.reset();
        handler_.reset();
    }

    void Ini(const char* section, const char* key, const std::string& value) {
        ASSERT_TRUE(profile::WriteString(program_.File("Vexalon.ini"), section, key, value));
    }
    void Routes(const std::string& loginServer) {
        test::WriteTextFile(program_.File("routes.dat"),
                            "[Routes]\nLogin=" + loginServer + "\nNode=10.0.0.1:8080\n");
    }
    app::LoginSettings Settings() {
        app::LoginSettings settings;
        settings.programFolder = program_.path();
        settings.programFile = "Vexalon";
        // The service settings are read afresh at each call, so Ini changes made before MakeForm
        // reach the next form.
        settings.service = app::LoadServiceSettings(program_.File("Vexalon.ini"));
        settings.port = port_;
        return settings;
    }
    void MakeForm(app::LoginSettings settings) {
        form_.reset();
        handler_ = std::make_unique<client::TClientHandler>(program_.path());
        form_ = std::make_unique<TVXLLoginForm>(*handler_, std::move(settings));
        form_->show();
        // Every status text is recorded, including repeats the label would hide; statuses_ is
        // never cleared, so counts run over all forms of one test.
        QObject::connect(&form_->Controller(), &app::TLoginController::StatusChanged,
                         [this](const QString& text) { statuses_.push_back(text.toStdString()); });
    }
    void MakeForm() { MakeForm(Settings()); }
    app::TLoginController& Controller() { return form_->Controller(); }
    void Type(const std::string& account, const std::string& password) {
        form_->edtUserName->clear();
        form_->edtPassword->clear();
        QTest::keyClicks(form_->edtUserName, QString::fromStdString(account));
        QTest::keyClicks(form_->edtPassword, QString::fromStdString(password));
    }
    void Press() { form_->btnLogin->click(); }
    bool WaitDecided(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        // A result of 0 means undecided; 1 signed in, negative failed.
        return PumpUntil([&] { return Controller().LoginResult() != 0; }, timeout);
    }
    std::string Status() { return form_->lblInfo->text().toStdString(); }
    bool ServerSaid(const std::string& text) {
        return server_.Output().find(text) != std::string::npos;
    }
    size_t StatusCount(const std::string& text) {
        return std::count(statuses_.begin(), statuses_.end(), text);
    }
    // The window is idle: Login offered again and the fields open for input.
    void ExpectIdle() {
        EXPECT_EQ(form_->btnLogin->text().toStdString(), app::kLoginButtonCaption);
        EXPECT_TRUE(form_->edtUserName->isEnabled());
        EXPECT_TRUE(form_->edtPassword->isEnabled());
        // Timer id 0 means no time-out is pending.
        EXPECT_EQ(Controller().TimerId(), 0);
    }

    test::IsolatedSystem system_;
    test::TempDir serverDir_;
    test::TempDir program_;
    test::ChildProcess server_;
    uint16_t port_ = 0;
    std::unique_ptr<client::TClientHandler> handler_;
    std::unique_ptr<TVXLLoginForm> form_;
    std::vector<std::string> statuses_;
};

TEST_F(LoginFormTest, WindowAsCreated) {
    test::WriteTextFile(program_.File("placeholder"), "");
    // Set before the form exists, so the check box starts checked from the file.
    Ini("System", "Remember", "1");
    MakeForm();
    EXPECT_EQ(form_->windowTitle().toStdString(), "VX网游加速器0.1.0.4");
    EXPECT_EQ(form_->size(), QSize(380, 207));
    EXPECT_TRUE(form_->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(form_->chkRemember->isChecked());
    EXPECT_FALSE(form_->chkAutoLogin->isVisible());
    EXPECT_EQ(form_->edtPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form_->bkUpdate->currentIndex(), 0) << "the Info page";
    EXPECT_TRUE(form_->btnLogin->isDefault());
    ExpectIdle();

    // Each check box writes its setting as soon as it is clicked; the auto-login box does so
    // though it is hidden.
    form_->chkRemember->click();
    EXPECT_EQ(profile::ReadString(program_.File("Vexalon.ini"), "System", "Remember", ""), "0");
    form_->chkAutoLogin->click();
    EXPECT_EQ(profile::ReadString(program_.File("Vexalon.ini"), "System", "AutoLogin", ""), "1");
}

TEST_F(LoginFormTest, RememberedLoginFillsTheFields) {
    // A separate handler on the same program folder saves the login, so the form's new handler
    // finds it only through the folder.
    client::TClientHandler writer(program_.path());
    writer.SaveLogin("alice", "secret");
    MakeForm();
    EXPECT_EQ(form_->edtUserName->text().toStdString(), "alice");
    EXPECT_EQ(form_->edtPassword->text().toStdString(), "secret");
}

TEST_F(LoginFormTest, EmptyFieldsAreAskedFor) {
    Ini("System", "LoginServer", OwnAddress(0));
    MakeForm();
    int probes = app::TCheckServerThread::Started();
    struct Case {
        const char *account, *password, *status;
    } cases[] = {{"", "secret", "请输入登录帐号"}, {"alice", "", "请输入密码"}};
    for (const auto& c : cases) {
        Type(c.account, c.password);
        Press();
        EXPECT_EQ(Status(), c.status);
        ExpectIdle();
    }
    // Neither a probe nor a connection starts: the empty field is caught before any network step.
    EXPECT_EQ(app::TCheckServerThread::Started(), probes);
    EXPECT_FALSE(ServerSaid("login "));
}

TEST_F(LoginFormTest, ReplyOutcomes) {
    Ini("System", "LoginServer", OwnAddress(0));
    struct Case {
        const char *account, *password;
        int result;
        const char* status;
    } cases[] = {
        {"alice", "secret", 1, "正在检查更新"},
        {"alice", "wrong", -1, "账号或者密码错误"},
        {"bob", "hunter2", -1, "本机已经加速"},
        // A result without a text of its own keeps the text shown before.
        {"carol", "five", -1, "正在验证用户身份信息"},
    };
    for (const auto& c : cases) {
        // A new form per case, so each case starts undecided with its own handler and accepted
        // flag.
        MakeForm();
        bool accepted = false;
        QObject::connect(form_.get(), &QDialog::accepted, [&] { accepted = true; });
        Type(c.account, c.password);
        Press();
        EXPECT_EQ(form_->btnLogin->text().toStdString(), app::kCancelButtonCaption) << c.account;
        EXPECT_FALSE(form_->edtUserName->isEnabled());
        // The login time-out is armed as soon as the request starts.
        EXPECT_EQ(Controller().TimerId(), app::kLoginTimerId);
        ASSERT_TRUE(WaitDecided()) << c.account;
        EXPECT_EQ(Controller().LoginResult(), c.result) << c.account;
        EXPECT_EQ(Status(), c.status) << c.account;
        EXPECT_EQ(accepted, c.result == 1) << c.account;
        if (c.result != 1)
            ExpectIdle();
    }
    // The server logs carol's raw result 5, though the window shows no text of its own for it.
    EXPECT_TRUE(ServerSaid("login account=carol version=16777220 result=5"));
    // The last handler belongs to carol's form, whose sign-in failed, so no account was recorded.
    EXPECT_EQ(handler_->LastAccount(), "") << "the last form's handler saw only failures";
}

TEST_F(LoginFormTest, FixedLoginServerStartsNoProbe) {
    int probes = app::TCheckServerThread::Started();
    // Used even where nothing listens: the connection fails and the window is idle again.
    Ini("System", "LoginServer", OwnAddress(5));
    MakeForm();
    Type("alice", "secret");
    Press();
    EXPECT_EQ(Status(), "正在验证用户身份信息");
    ASSERT_TRUE(WaitDecided());
    EXPECT_EQ(Controller().LoginResult(), -1);
    EXPECT_FALSE(Controller().Running());
    // An error settles the result but leaves the time-out timer id in place, which is why
    // ExpectIdle is not used here.
    EXPECT_EQ(Controller().TimerId(), app::kLoginTimerId)
        << "the time-out still runs after an error";

    Ini("System", "LoginServer", OwnAddress(0));
    MakeForm();
    Type("alice", "secret");
    Press();
    ASSERT_TRUE(WaitDecided());
    EXPECT_EQ(Controller().LoginResult(), 1);
    // A fixed server bypasses discovery entirely: no probe starts and nothing is recorded as
    // found.
    EXPECT_EQ(app::TCheckServerThread::Started(), probes);
    EXPECT_EQ(app::ReadFoundServer(), "");
}

TEST_F(LoginFormTest, DiscoveryFindsTheServerOfRoutes) {
    Routes(OwnAddress(0));  // nothing listens on 127.0.0.1 at this port
    MakeForm();
    int probes = app::TCheckServerThread::Started();
    Type("alice", "secret");
    Press();
    EXPECT_EQ(StatusCount("查找可用的登录服务器"), 1u);
    ASSERT_TRUE(WaitDecided());
    EXPECT_EQ(Controller().LoginResult(), 1);
    EXPECT_EQ(app::ReadFoundServer(), OwnAddress(0));
    // Discovery records the server that answered, and the second form below can then use it at
    // once.
    EXPECT_EQ(app::TCheckServerThread::Started(), probes + 2) << "127.0.0.1 and the first line";

    // The default server is probed as well when the list does not hold it.
    Ini("Service", "DefaultLoginServer", OwnAddress(7));
    MakeForm();
    probes = app::TCheckServerThread::Started();
    Type("alice", "secret");
    Press();
    EXPECT_EQ(Status(), "正在验证用户身份信息") << "the found server is used at the first try";
    ASSERT_TRUE(WaitDecided());
    EXPECT_EQ(Controller().LoginResult(), 1);
    // One probe more than before, for the default server added to the list, even though the
    // remembered server is used straight away.
    EXPECT_EQ(app::TCheckServerThread::Started(), probes + 3);
}

TEST_F(LoginFormTest, NoServerFound) {
    Routes(OwnAddress(5));
    MakeForm();
    Type("alice", "secret");
    Press();
    ASSERT_TRUE(WaitDecided());
    // Every candidate in routes.dat fails, so the login ends without the server ever seeing a
    // request.
    EXPECT_EQ(Status(), "没有找到可用的登录服务器");
    EXPECT_EQ(Controller().LoginResult(), -1);
    ExpectIdle();
    EXPECT_FALSE(ServerSaid("login "));
}

// A probe that connects only after discovery gave up still offers its server, and the next
// press uses it at once.
TEST_F(LoginFormTest, LateProbeServesTheNextPress) {
    StallingListener late(OwnAddress(3), port_);
    if (!late.ok())
        GTEST_SKIP() << "cannot set up a stalling listener";
    Routes(OwnAddress(3));
    MakeForm();
    Type("alice", "secret");
    Press();
    ASSERT_TRUE(WaitDecided());
    // Discovery has given up while the probe's connect is still stalled in the full queue.
    EXPECT_EQ(Status(), "没有找到可用的登录服务器");
    EXPECT_EQ(app::ReadFoundServer(), "");
    // Making room lets the stalled probe connect, and it then records its server after the failure
    // was already reported.
    late.Drain();
    ASSERT_TRUE(
        test::WaitUntil([] { return !app::ReadFoundServer().empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(app::ReadFoundServer(), OwnAddress(3));
    Press();
    EXPECT_EQ(Status(), "正在验证用户身份信息");
    EXPECT_TRUE(Controller().Running());
    // The stalling listener never answers a login, so the attempt is ended by cancelling it.
    Press();  // cancels
    ExpectIdle();
}

TEST_F(LoginFormTest, CancelDuringALoginClosesTheConnection) {
    SilentServer silent(OwnAddress(4), port_);
    ASSERT_TRUE(silent.listening());
    Ini("System", "LoginServer", OwnAddress(4));
    MakeForm();
    Type("alice", "secret");
    Press();
    // Bytes at the silent server prove the request went out, so the cancel below hits a login in
    // flight.
    ASSERT_TRUE(PumpUntil([&] { return silent.received() > 0; }));
    EXPECT_EQ(form_->btnLogin->text().toStdString(), "取消");
    Press();
    // A cancel clears the status text and settles the result as a failure.
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(Controller().LoginResult(), -1);
    ExpectIdle();
    // The server sees its one peer close, so a cancel does not leave the connection open.
    EXPECT_TRUE(PumpUntil([&] { return silent.closed() == 1; }));
}

TEST_F(LoginFormTest, TimeOutIsReportedOnceAndTheNextLoginConnectsAfresh) {
    SilentServer silent(OwnAddress(4), port_);
    ASSERT_TRUE(silent.listening());
    Ini("System", "LoginServer", OwnAddress(4));
    app::LoginSettings settings = Settings();
    settings.timeoutMs = 700;
    MakeForm(settings);
    Type("alice", "secret");
    Press();
    ASSERT_TRUE(WaitDecided());
    EXPECT_EQ(Status(), "验证用户身份信息超时");
    ExpectIdle();
    EXPECT_TRUE(PumpUntil([&] { return silent.closed() == 1; })) << "the time-out closes";
    // Over twice the 700 ms time-out, so a second report from the same attempt would show up in
    // the count.
    QTest::qWait(1500);
    EXPECT_EQ(StatusCount("验证用户身份信息超时"), 1u);

    // The same server again: a fresh connection carries a new request.
    qint64 before = silent.received();
    // The same form again: the press arms the timer anew and must open a second connection, not
    // reuse the closed one.
    Press();
    EXPECT_EQ(Controller().TimerId(), app::kLoginTimerId);
    ASSERT_TRUE(PumpUntil([&] { return silent.connections() == 2 && silent.received() > before; }));
    ASSERT_TRUE(WaitDecided());
    // The second attempt times out too, making two reports in statuses_ across both presses.
    EXPECT_EQ(StatusCount("验证用户身份信息超时"), 2u);

    // And a server that answers signs in.
    Ini("System", "LoginServer", OwnAddress(0));
    // No new form is made; the changed LoginServer entry is picked up at this press.
    Press();
    ASSERT_TRUE(WaitDecided());
    EXPECT_EQ(Controller().LoginResult(), 1);
}

TEST_F(LoginFormTest, UpdateOfTwoFilesThenSignIn) {
    Ini("System", "LoginServer", OwnAddress(0));
    // Noise is cut by the server's 4000-byte chunks: 120000 bytes makes 30 packets, enough for the
    // more-than-20 state changes checked below.
    std::string games = Noise(120000, 3);
    test::WriteTextFile(serverDir_.File("files/games.dat"), games);
    test::WriteTextFile(serverDir_.File("files/routes.dat"), "[Routes]\nLogin=127.0.0.1\n");
    MakeForm();
    struct Seen {
        std::string file;
        int64_t maximum, value;
        int result;
        int page;
    };
    std::vector<Seen> seen;
    // Each state change is snapshotted as file name, gauge range and value, result and page, so
    // progress can be checked afterwards in order.
    QObject::connect(&Controller(), &app::TLoginController::StateChanged, [&] {
        seen.push_back({form_->lblFileName->text().toStdString(), form_->ggUpdate->maximum(),
                        form_->ggUpdate->value(), Controller().LoginResult(),
                        form_->bkUpdate->currentIndex()});
    });
    int mainWindowHeard = 0;
    int resultWhenHeard = -2;
    // This hook stands in for the main window and records the result at the moment the files are
    // reported updated.
    Controller().filesUpdated = [&] {
        ++mainWindowHeard;
        resultWhenHeard = Controller().LoginResult();
    };
    size_t signedInAt = 0;
    QObject::connect(&Controller(), &app::TLoginController::SignedIn,
                     [&] { signedInAt = seen.size(); });
    Type("alice", "secret");
    Press();
    ASSERT_TRUE(WaitDecided());
    ASSERT_EQ(Controller().LoginResult(), 1) << Status();
    EXPECT_EQ(mainWindowHeard, 1);
    EXPECT_EQ(resultWhenHeard, 0) << "the main window hears before the sign-in ends";
    EXPECT_TRUE(ServerSaid("request files=2"));

    // Per file: the gauge starts at 0 with the announced size and climbs to it.
    std::vector<std::string> files;
    // Consecutive snapshots of one name are collapsed, so files lists each downloaded file once,
    // in arrival order.
    for (const auto& s : seen)
        if (!s.file.empty() && (files.empty() || files.back() != s.file))
            files.push_back(s.file);
    ASSERT_EQ(files.size(), 2u);
    for (const auto& name : files) {
        // Each file lands in the program folder under its name plus ".$$$", and that size is what
        // the gauge must reach.
        const int64_t size =
            static_cast<int64_t>(test::ReadTextFile(program_.File(name + ".$$$")).size());
        std::vector<Seen> mine;
        // Only snapshots whose maximum is this file's size count, skipping those where the gauge
        // still carries the previous file's range.
        for (const auto& s : seen)
            if (s.file == name && s.maximum == size)
                mine.push_back(s);
        ASSERT_FALSE(mine.empty()) << name;
        EXPECT_EQ(mine.front().value, 0) << name;
        EXPECT_EQ(mine.back().value, size) << name;
        EXPECT_EQ(mine.front().page, 1) << "the Update page";
        for (size_t i = 1; i < mine.size(); ++i) EXPECT_GE(mine[i].value, mine[i - 1].value);
    }
    // Signed in only after the second file was complete.
    size_t lastData = 0;
    // The last index at which the second file was complete; sign-in must come after it.
    for (size_t i = 0; i < seen.size(); ++i)
        if (seen[i].file == files[1] && seen[i].value == seen[i].maximum)
            lastData = std::max(lastData, i);
    EXPECT_GT(signedInAt, lastData);
    EXPECT_GT(seen.size(), 20u) << "games.dat arrives in many packets";
    EXPECT_FALSE(form_->ggUpdate->isVisible());
    EXPECT_EQ(form_->lblUpdateInfo->text().toStdString(), "升级完毕");
}

TEST_F(LoginFormTest, ProgramFilesLeftOutOrAnnounced) {
    Ini("System", "LoginServer", OwnAddress(0));
    test::WriteTextFile(serverDir_.File("files/Vexalon"), "new program");
    test::WriteTextFile(serverDir_.File("files/vxlroute.so"), "new provider");
    test::WriteTextFile(serverDir_.File("files/routes.dat"), "[Routes]\nLogin=127.0.0.1\n");
    struct Case {
        const char* what;
        bool debug, packaged;
        const char* status;
    } cases[] = {
        {"debug=1", true, false, "正在检查更新"},
        {"packaged", false, true, app::kNewerProgramText},
    };
    for (const auto& c : cases) {
        // Removed before each case, so its presence afterwards proves this case downloaded it.
        unlink(program_.File("routes.dat.$$$").c_str());
        app::LoginSettings settings = Settings();
        settings.leaveOutProgramFiles = c.debug;
        settings.packaged = c.packaged;
        MakeForm(settings);
        Type("alice", "secret");
        Press();
        ASSERT_TRUE(WaitDecided()) << c.what;
        EXPECT_EQ(Controller().LoginResult(), 1) << c.what;
        EXPECT_EQ(Status(), c.status) << c.what;
        // The program file is never downloaded in either case.
        EXPECT_EQ(access(program_.File("Vexalon.$$$").c_str(), F_OK), -1) << c.what;
        EXPECT_EQ(access(program_.File("routes.dat.$$$").c_str(), F_OK), 0) << c.what;
    }
    std::string out = server_.Output();
    // The server's log never names the program or provider file, so neither was requested.
    EXPECT_EQ(out.find("Vexalon"), std::string::npos) << out;
    EXPECT_EQ(out.find("vxlroute.so"), std::string::npos) << out;
}

TEST_F(LoginFormTest, SilentSignIn) {
    Ini("System", "LoginServer", OwnAddress(0));
    handler_ = std::make_unique<client::TClientHandler>(program_.path());
    // With the final flag false a successful sign-in returns true without the window ever being
    // shown.
    EXPECT_TRUE(ShowLoginForm(*handler_, Settings(), "alice", "secret", false));
    EXPECT_EQ(handler_->LastAccount(), "alice");

    // Failing silently shows the window; here the user closes it.
    handler_ = std::make_unique<client::TClientHandler>(program_.path());
    std::string shownStatus;
    // Queued before the call, so the polling runs inside the modal loop the failed sign-in opens,
    // looking every 20 ms for the login window.
    QTimer::singleShot(0, [&] {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            if (auto* form = qobject_cast<TVXLLoginForm*>(QApplication::activeModalWidget())) {
                // The poll timer deletes itself once it has found the window, so the close happens
                // only once.
                poll->deleteLater();
                shownStatus = form->lblInfo->text().toStdString();
                form->btnClose->click();
            }
        });
        poll->start(20);
    });
    // Closing the shown window makes the call return false.
    EXPECT_FALSE(ShowLoginForm(*handler_, Settings(), "alice", "wrong", false));
    EXPECT_EQ(shownStatus, "账号或者密码错误");
}

TEST_F(LoginFormTest, SilentSignInNeverWaitsWithoutEnd) {
    SilentServer silent(OwnAddress(4), port_);
    Ini("System", "LoginServer", OwnAddress(4));
    app::LoginSettings settings = Settings();
    settings.timeoutMs = 500;
    // The server never answers; with a 500 ms time-out and three discovery tries the call must
    // still end and show the window.
    settings.discoveryTries = 3;
    handler_ = std::make_unique<client::TClientHandler>(program_.path());
    bool shown = false;
    QTimer::singleShot(0, [&] {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            if (auto* form = qobject_cast<TVXLLoginForm*>(QApplication::activeModalWidget())) {
                poll->deleteLater();
                shown = true;
                form->btnClose->click();
            }
        });
        poll->start(20);
    });
    EXPECT_FALSE(ShowLoginForm(*handler_, settings, "alice", "secret", false));
    EXPECT_TRUE(shown);
}

TEST_F(LoginFormTest, DeinstallRouteAsksFirst) {
    MakeForm();
    test::DialogAnswerer answerer;
    // Answering No leaves the question as the only dialog, so nothing is removed.
    answerer.Answer(DialogAnswer::kNo);
    emit form_->lblDeinstallRoute->linkActivated("#");
    ASSERT_EQ(answerer.shown().size(), 1u);
    EXPECT_EQ(answerer.shown()[0].text, app::kDeinstallQuestion);
    EXPECT_EQ(answerer.shown()[0].buttons, DialogButtons::kYesNo);

    answerer.Answer(DialogAnswer::kYes);
    emit form_->lblDeinstallRoute->linkActivated("#");
    // Answering Yes brings two further dialogs; the third shown is the success report.
    ASSERT_EQ(answerer.shown().size(), 3u) << "the installer reports the removal";
    EXPECT_EQ(answerer.shown()[2].text, "卸载加速路由成功");
}

TEST_F(LoginFormTest, LinksAndTopicPage) {
    // A page served on loopback fills the topic area; the window never waits for it.
    QTcpServer web;
    ASSERT_TRUE(web.listen(QHostAddress(QString::fromStdString(OwnAddress(6))), 0));
    // A minimal HTTP/1.0 reply is sent on any request, then the connection is closed.
    QObject::connect(&web, &QTcpServer::newConnection, [&] {
        QTcpSocket* peer = web.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, [peer] {
            peer->readAll();
            const QByteArray body = "<html><body><b>欢迎使用</b> Vexalon</body></html>";
            peer->write(
                "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                "Content-Length: " +
                QByteArray::number(body.size()) + "\r\n\r\n" + body);
            peer->disconnectFromHost();
        });
    });
    Ini("Service", "ReadmePage",
        "http://" + OwnAddress(6) + ":" + std::to_string(web.serverPort()) + "/readme.html");
    MakeForm();
    // The topic area is still empty right after the form is made, so the page is loaded without
    // blocking the window.
    EXPECT_TRUE(form_->wbTopic->toPlainText().isEmpty());
    EXPECT_TRUE(PumpUntil([&] { return form_->wbTopic->toPlainText().contains("欢迎使用"); }));

    // Nothing listens at the default test pages.
    Ini("Service", "ReadmePage", "http://" + OwnAddress(5) + ":1/readme.html");
    MakeForm();
    // Nothing listens there, so after waiting the topic stays empty rather than showing an error
    // page.
    QTest::qWait(300);
    EXPECT_TRUE(form_->wbTopic->toPlainText().isEmpty());

    std::vector<std::string> opened;
    // The hook replaces opening a browser and records the address the link would open.
    form_->openPage = [&](const std::string& url) { opened.push_back(url); };
    emit form_->lblReg->linkActivated("#");
    emit form_->lblFindPass->linkActivated("#");
    // Both links open the addresses written in SetUp, which point at a loopback port where nothing
    // answers.
    EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1:1/", "http://127.0.0.1:1/"}));
}

TEST_F(LoginFormTest, TestNetLinkOpensTheSelfTest) {
    MakeForm();
    std::string title;
    // The self-test opens as a modal dialog; polling from inside its loop reads the title and
    // rejects it so the emit returns.
    QTimer::singleShot(0, [&] {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                poll->deleteLater();
                title = dialog->windowTitle().toStdString();
                dialog->reject();
            }
        });
        poll->start(20);
    });
    emit form_->lblTestNet->linkActivated("#");
    EXPECT_EQ(title, "网络测试");
}

}  // namespace
}  // namespace vx
