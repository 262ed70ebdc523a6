/*
 * Runs one scripted session through the program's real windows and reports each step on standard
 * output. Run calls the steps in a fixed order: sign in, node list, speed test, then connect,
 * play, stop and disconnect once per mode. Each step finds controls by object name, acts on them
 * and waits until the window shows the expected result. Any step that cannot finish throws
 * StepFailed, and Run turns that into exit code 1. The steps share main_, which signIn sets and
 * leaving clears, and logLinesShown_, which sayNews uses to print only log lines it has not
 * printed yet.
 */
#include "tools/journey/journey.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <cctype>
#include <cstdio>

namespace vx::journey {

namespace {

using namespace std::chrono_literals;

// Pairs a lamp frame's object name with the words the output uses for it.
struct LampName {
    const char* objectName;
    const char* shown;
};
// litLamp checks the frames in this order and returns the first lit one, so if two frames were
// lit, the earlier entry would be reported.
constexpr LampName kLamps[] = {{"pnlDisconnected", "disconnected (red)"},
                               {"pnlConnecting", "connecting (yellow)"},
                               {"pnlConnected", "connected (green)"}};

std::string Text(const QString& text) {
    return text.toStdString();
}

// One line per row, the columns apart, children indented under their parent.
void RowLines(QTreeWidgetItem* item, int depth, std::vector<std::string>& lines) {
    QStringList columns;
    for (int column = 0; column < item->columnCount(); ++column) columns << item->text(column);
    // Two spaces of indentation per level of depth.
    std::string line(static_cast<size_t>(depth) * 2, ' ');
    // A box is printed only for rows that have a check state set in column 0, so rows without a
    // checkbox get no "[ ]".
    if (item->data(0, Qt::CheckStateRole).isValid())
        line += item->checkState(0) == Qt::Checked ? "[x] " : "[ ] ";
    lines.push_back(line + Text(columns.join(" | ")));
    for (int child = 0; child < item->childCount(); ++child)
        RowLines(item->child(child), depth + 1, lines);
}

std::vector<std::string> Rows(QTreeWidget* list) {
    std::vector<std::string> lines;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        RowLines(list->topLevelItem(row), 0, lines);
    return lines;
}

bool ListShows(QTreeWidget* list, const std::string& text) {
    for (const std::string& line : Rows(list))
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// True only when the trimmed text starts with a digit from 1 to 9: "12 KB" passes, while "0" and
// an empty label do not.
bool ShowsBytes(const QLabel* label) {
    const QString text = label->text().trimmed();
    return !text.isEmpty() && text.front().isDigit() && !text.startsWith('0');
}

}  // namespace

Journey::Journey(ProgramHost& program, JourneyPlan plan)
    : program_(program), plan_(std::move(plan)) {}

// The speed test runs only when at least one mode is planned, so a run with no modes signs in,
// lists the nodes and leaves.
int Journey::Run() {
    try {
        signIn();
        nodes();
        if (!plan_.modes.empty())
            speedTest();
        for (size_t i = 0; i < plan_.modes.size(); ++i) {
            connectIn(plan_.modes[i]);
            playGame(plan_.modes[i]);
            // With holdWhilePlaying set, the loop never returns, and the process has to be ended
            // from outside while still connected in the first mode.
            if (plan_.holdWhilePlaying) {
                say("holding: connected with the game running, until this process is ended");
                for (;;) Pause(1s);
            }
            stopGame();
            disconnect();
        }
        step("leaving");
        // Releasing the program comes before the final sayNews so that the states it reports while
        // disconnecting and closing are still printed. main_ is cleared first because the window
        // is gone, which makes sayNews skip the connection log.
        program_.Release();
        main_ = nullptr;
        sayNews();
        say("the program was released: its window closed, any connection ended");
        step("done");
        say("pictures in " + plan_.screenshots);
        return 0;
    } catch (const StepFailed& failure) {
        say("journey failed: " + failure.what);
        // Message boxes answered during the failing step are printed here, because sayNews also
        // reads the main window, which may not exist at this point.
        for (const QString& text : answerer_.TakeTexts()) say("message box: " + Text(text));
        return 1;
    }
}

void Journey::step(const std::string& title) {
    // Flushing after every line keeps the output in step order when it is piped or interleaved
    // with other processes.
    std::printf("== %s\n", title.c_str());
    std::fflush(stdout);
}

void Journey::say(const std::string& line) {
    std::printf("   %s\n", line.c_str());
    std::fflush(stdout);
}

// What the program showed since the last look: connection log lines, message boxes, and
// the reports to its host.
void Journey::sayNews() {
    // Before sign-in and after leaving there is no main window, so only message boxes and host
    // reports are printed.
    if (main_ != nullptr) {
        auto* log = Control<QListWidget>(main_, "lstLog");
        // If the log list has shrunk, it has been cleared, so counting starts again from its first
        // line.
        if (log->count() < logLinesShown_)
            logLinesShown_ = 0;
        for (; logLinesShown_ < log->count(); ++logLinesShown_)
            say("log: " + Text(log->item(logLinesShown_)->text()));
    }
    for (const QString& text : answerer_.TakeTexts()) say("message box: " + Text(text));
    for (const std::string& report : program_.TakeReports()) say("host heard: " + report);
}

// A lamp counts as lit when its Window palette colour equals the colour stored in its litColour
// property. An empty string means no lamp matched.
QString Journey::litLamp() const {
    for (const LampName& lamp : kLamps) {
        const auto* frame = Control<QFrame>(main_, lamp.objectName);
        if (frame->palette().color(QPalette::Window) ==
            frame->property("litColour").value<QColor>())
            return lamp.objectName;
    }
    return {};
}

void Journey::sayLamp() {
    const QString lit = litLamp();
    for (const LampName& lamp : kLamps)
        if (lit == lamp.objectName)
            say(std::string("lamp: ") + lamp.shown);
    if (lit.isEmpty())
        say("lamp: none lit");
}

void Journey::sayList(const char* name) {
    auto* list = Control<QTreeWidget>(main_, name);
    const std::vector<std::string> rows = Rows(list);
    say(std::string(name) + ": " +
        (rows.empty() ? "empty" : std::to_string(rows.size()) + " rows"));
    for (const std::string& row : rows) say("  " + row);
}

// Every character that is not a letter or digit becomes '-', so "rbProxy" stays as it is and "VPN
// (x)" becomes "VPN--x-".
std::string Journey::fileName(const std::string& title) const {
    std::string name;
    for (char c : title) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return name;
}

// The sign-in window is driven from a zero-delay timer that runs inside SignIn's modal loop. An
// exception cannot cross that event loop, so a failure is stored in signInFailure_ and the window
// is closed so that SignIn returns.
void Journey::signIn() {
    step("sign in");
    // The window is modal: it is driven from inside its own event loop.
    QTimer::singleShot(0, [this] {
        try {
            driveSignInWindow();
        } catch (const StepFailed& failure) {
            signInFailure_ = failure.what;
            if (QWidget* window = VisibleWindow("TVXLLoginForm"))
                window->close();
        }
    });
    const bool signedIn = program_.SignIn();
    // A stored driving failure is reported ahead of SignIn's own result, because it explains why
    // the sign-in ended.
    if (!signInFailure_.empty())
        throw StepFailed{signInFailure_};
    if (!signedIn)
        throw StepFailed{"the sign-in did not succeed"};
    say("signed in");
    program_.ShowMain();
    // The condition assigns main_ as a side effect, so after this wait every later step can use
    // the main window.
    WaitFor([this] { return (main_ = VisibleWindow("TVXLMainForm")) != nullptr; }, 10s,
            "main window");
    say("main window \"" + Text(main_->windowTitle()) + "\": account " +
        Text(Control<QLabel>(main_, "lblUserName")->text()) + ", address " +
        Text(Control<QLabel>(main_, "lblWANAddress")->text()));
    sayLamp();
    sayNews();
}

// The sign-in is only clicked once the remembered account and password have appeared in their
// fields. Only the password's length is printed.
void Journey::driveSignInWindow() {
    QWidget* window = nullptr;
    WaitFor([&] { return (window = VisibleWindow("TVXLLoginForm")) != nullptr; }, 10s,
            "sign-in window");
    auto* account = Control<QLineEdit>(window, "edtUserName");
    auto* password = Control<QLineEdit>(window, "edtPassword");
    WaitFor([&] { return !account->text().isEmpty() && !password->text().isEmpty(); }, 5s,
            "account and password in the sign-in window");
    say("sign-in window \"" + Text(window->windowTitle()) + "\": account \"" +
        Text(account->text()) + "\", password of " + std::to_string(password->text().size()) +
        " characters (remembered)");
    say("picture: " + Screenshot(window, plan_.screenshots, "signin"));
    Click(Control<QPushButton>(window, "btnLogin"));
}

void Journey::nodes() {
    step("nodes (lstRoutes)");
    auto* routes = Control<QTreeWidget>(main_, "lstRoutes");
    // The wait uses the plan's patience because the node list arrives from the login server after
    // sign-in.
    WaitFor([&] { return routes->topLevelItemCount() > 0; }, plan_.patience,
            "node in lstRoutes (routes.dat from the login server)");
    sayList("lstRoutes");
}

// The caption is saved before the click because the button's text changes while the test runs. The
// test counts as finished only when the caption is back and column 2 (the delay) is filled for
// every node.
void Journey::speedTest() {
    step("speed test (btnTestSpeed)");
    auto* button = Control<QPushButton>(main_, "btnTestSpeed");
    auto* routes = Control<QTreeWidget>(main_, "lstRoutes");
    const QString caption = button->text();
    Click(button);
    // The test is over when the button reads as before and every node has its delay.
    WaitFor(
        [&] {
            if (button->text() != caption)
                return false;
            for (int row = 0; row < routes->topLevelItemCount(); ++row)
                if (routes->topLevelItem(row)->text(2).isEmpty())
                    return false;
            return true;
        },
        plan_.patience, "measured delay for every node");
    sayList("lstRoutes");
    if (const QString status = Control<QLabel>(main_, "lblLog")->text(); !status.isEmpty())
        say("status: " + Text(status));
    sayNews();
}

// The first top-level node is always the one used. nodes() has already waited for at least one, so
// topLevelItem(0) is not null here. The connection gets twice the usual patience.
void Journey::connectIn(const Mode& mode) {
    step("connect: " + mode.title);
    auto* routes = Control<QTreeWidget>(main_, "lstRoutes");
    QTreeWidgetItem* node = routes->topLevelItem(0);
    if (node->checkState(0) != Qt::Checked)
        node->setCheckState(0, Qt::Checked);
    say("ticked node: " + Text(node->text(0)));
    Click(Control<QRadioButton>(main_, QString::fromStdString(mode.radio)));
    say("mode: " + Text(Control<QRadioButton>(main_, QString::fromStdString(mode.radio))->text()));
    Click(Control<QPushButton>(main_, "btnConnect"));
    // Waits for the green lamp, not for any report to the host.
    WaitFor([&] { return litLamp() == "pnlConnected"; }, plan_.patience * 2, "connection");
    sayLamp();
    say("node: " + Text(Control<QLabel>(main_, "lblSpeedInfo")->text()));
    sayNews();
}

// The Game tab must be current before the game frame's combo box and buttons are used. Click
// refuses hidden buttons.
void Journey::playGame(const Mode& mode) {
    step("play \"" + plan_.gameName + "\" (game page)");
    auto* book = Control<QTabWidget>(main_, "OpBook");
    book->setCurrentWidget(Control<QWidget>(main_, "Game"));
    auto* frame = Control<QWidget>(main_, "TVXLGameFrame");
    auto* games = Control<QComboBox>(frame, "cmbGames");
    const QString name = QString::fromStdString(plan_.gameName);
    WaitFor([&] { return games->findText(name) >= 0; }, plan_.patience,
            "\"" + plan_.gameName + "\" in cmbGames (games.dat from the login server)");
    games->setCurrentIndex(games->findText(name));
    Click(Control<QPushButton>(frame, "btnStartGame"));
    say("started from the game page");
    auto* connections = Control<QTreeWidget>(main_, "lstConn");
    const std::string server = plan_.gameServer.substr(0, plan_.gameServer.find(':'));
    // Only modes that list destinations wait for the server to appear in lstConn. The byte
    // counters are awaited in every mode.
    if (mode.listsDestinations)
        WaitFor([&] { return ListShows(connections, server); }, plan_.patience,
                "game server " + server + " in lstConn");
    auto* sent = Control<QLabel>(main_, "lblBytesSend");
    auto* received = Control<QLabel>(main_, "lblBytesRecv");
    WaitFor([&] { return ShowsBytes(sent) && ShowsBytes(received); }, plan_.patience,
            "bytes sent and received");
    // A few rounds more, so the counts move.
    Pause(3s);
    sayList("lstConn");
    say("bytes sent: " + Text(sent->text()) + ", received: " + Text(received->text()));
    say("connected for: " + Text(Control<QLabel>(main_, "lblConnTime")->text()));
    sayNews();
    // Three pictures per mode, one for each SysBook tab, named by the mode's radio button. The tab
    // is then put back to the node list.
    Control<QTabWidget>(main_, "SysBook")->setCurrentWidget(Control<QWidget>(main_, "tabRoutes"));
    say("picture: " + Screenshot(main_, plan_.screenshots, "nodes-" + fileName(mode.radio)));
    Control<QTabWidget>(main_, "SysBook")
        ->setCurrentWidget(Control<QWidget>(main_, "tabDestServers"));
    say("picture: " + Screenshot(main_, plan_.screenshots, "main-" + fileName(mode.radio)));
    Control<QTabWidget>(main_, "SysBook")->setCurrentWidget(Control<QWidget>(main_, "tabLogs"));
    say("picture: " + Screenshot(main_, plan_.screenshots, "log-" + fileName(mode.radio)));
    Control<QTabWidget>(main_, "SysBook")->setCurrentWidget(Control<QWidget>(main_, "tabRoutes"));
}

void Journey::stopGame() {
    step("stop the game");
    auto* frame = Control<QWidget>(main_, "TVXLGameFrame");
    Click(Control<QPushButton>(frame, "btnStopGame"));
    auto* start = Control<QPushButton>(frame, "btnStartGame");
    // The game counts as ended when btnStartGame is shown and enabled again.
    WaitFor([&] { return start->isVisible() && start->isEnabled(); }, plan_.patience,
            "game end (btnStartGame back)");
    say("the game ended");
    sayList("lstConn");
    sayNews();
}

void Journey::disconnect() {
    step("disconnect");
    // The game's end drops its destinations, and with none left the program disconnects
    // by itself.
    auto* button = Control<QPushButton>(main_, "btnDisconnect");
    // The disconnect button is disabled only when there is nothing left to disconnect, so this
    // case is taken as a finished disconnect rather than a failed click.
    if (litLamp() == "pnlDisconnected" && !button->isEnabled()) {
        say("already disconnected: the game's end left no destination to accelerate");
        sayLamp();
        sayNews();
        return;
    }
    Click(button);
    WaitFor([&] { return litLamp() == "pnlDisconnected"; }, plan_.patience, "disconnection");
    sayLamp();
    sayNews();
}

}  // namespace vx::journey
