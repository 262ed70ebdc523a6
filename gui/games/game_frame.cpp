/*
 * Builds the game page: the games from the games file in a list, start and stop buttons sharing
 * one place, a parameter button and a forum link. A start goes through btnStartGameClick, which
 * connects first while the main window is not connected and otherwise clicks the hidden
 * btnStartGame2 to run StartSelectedGame. A start left pending is carried out when
 * OnConnectionState's reaction asks for it. The selection, pendingStart_ and the launcher's
 * running and stop flags feed UpdateGameButtons, which sets the state of every control. The frame
 * listens to the main window for its whole life.
 */
#include "gui/games/game_frame.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QUrl>

#include "games/game_page_rules.h"
#include "games/game_stop.h"
#include "games/game_texts.h"
#include "games/launch_line.h"
#include "gui/games/game_param_form.h"
#include "route/dialog_service.h"
#include "route/log.h"

namespace {

using vx::app::SpeedStats;

// Opens the forum page on a click of its label.
class ClickFilter : public QObject {
public:
    // The filter is parented to the label, so it is deleted with the label.
    ClickFilter(QObject* parent, std::function<void()> clicked)
        : QObject(parent), clicked_(std::move(clicked)) {}

protected:
    // Any mouse-button release on the label counts as a click and is consumed. Every other event
    // goes on as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            clicked_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> clicked_;
};

}  // namespace

TVXLGameFrame::TVXLGameFrame(vx::games::GameLauncher& launcher,
                             vx::app::AccelerationController* mainWindow, Setup setup, Hooks hooks,
                             QWidget* parent)
    : QFrame(parent),
      launcher_(launcher),
      mainWindow_(mainWindow),
      setup_(std::move(setup)),
      hooks_(std::move(hooks)) {
    // setupUi must run first, because FillGameList and UpdateGameButtons use the widgets it
    // creates.
    setupUi();
    LoadGames();
    FillGameList();
    // Without a main window no connection states arrive, and a start click starts the game at
    // once.
    if (mainWindow_ != nullptr)
        mainWindow_->addListener(this);
    UpdateGameButtons();
}

TVXLGameFrame::~TVXLGameFrame() {
    if (mainWindow_ != nullptr)
        mainWindow_->removeListener(this);
}

QString TVXLGameFrame::Caption() {
    return QStringLiteral("游戏加速");
}

void TVXLGameFrame::setupUi() {
    setObjectName("TVXLGameFrame");
    setWindowTitle(Caption());
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 4, 6, 4);
    Label1 = new QLabel(QStringLiteral("选择游戏"), this);
    Label1->setObjectName("Label1");
    cmbGames = new QComboBox(this);
    cmbGames->setObjectName("cmbGames");
    cmbGames->setEditable(false);
    cmbGames->setMinimumWidth(180);
    btnStartGame = new QPushButton(QStringLiteral("启动游戏"), this);
    btnStartGame->setObjectName("btnStartGame");
    btnStopGame = new QPushButton(QStringLiteral("退出游戏"), this);
    btnStopGame->setObjectName("btnStopGame");
    btnStopGame->hide();
    btnGamePath = new QPushButton(QStringLiteral("游戏参数"), this);
    btnGamePath->setObjectName("btnGamePath");
    btnStartGame2 = new QPushButton(QStringLiteral("G"), this);
    btnStartGame2->setObjectName("btnStartGame2");
    btnStartGame2->hide();
    lblReply = new QLabel(QStringLiteral("论坛反馈"), this);
    lblReply->setObjectName("lblReply");
    QFont underlined = lblReply->font();
    underlined.setUnderline(true);
    lblReply->setFont(underlined);
    QPalette blue = lblReply->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    lblReply->setPalette(blue);
    lblReply->setCursor(Qt::PointingHandCursor);
    lblReply->installEventFilter(new ClickFilter(lblReply, [this] { lblReplyClick(); }));

    grid->addWidget(Label1, 0, 0);
    grid->addWidget(cmbGames, 0, 1);
    // Start and stop share one place; only one of them shows at a time.
    grid->addWidget(btnStartGame, 0, 2);
    grid->addWidget(btnStopGame, 0, 2);
    grid->addWidget(btnGamePath, 0, 3);
    grid->addWidget(lblReply, 0, 4, Qt::AlignRight);
    grid->setColumnStretch(4, 1);

    connect(btnStartGame, &QPushButton::clicked, this, &TVXLGameFrame::btnStartGameClick);
    connect(btnStartGame2, &QPushButton::clicked, this, &TVXLGameFrame::StartSelectedGame);
    connect(btnStopGame, &QPushButton::clicked, this, &TVXLGameFrame::btnStopGameClick);
    connect(btnGamePath, &QPushButton::clicked, this, &TVXLGameFrame::btnGamePathClick);
    // Each selection change sets the buttons again; the placeholder entry, for example, counts as
    // no game selected.
    connect(cmbGames, &QComboBox::currentIndexChanged, this, &TVXLGameFrame::UpdateGameButtons);
}

void TVXLGameFrame::LoadGames() {
    games_ = vx::games::LoadGames(setup_.gamesFile);
}

void TVXLGameFrame::FillGameList() {
    // Signals are blocked while the list is rebuilt, so UpdateGameButtons does not run on each
    // insertion. Callers call it afterwards.
    const QSignalBlocker quiet(cmbGames);
    cmbGames->clear();
    // Entry 0 is the placeholder and carries no data, so SelectedGame gives null for it. Each game
    // entry carries its index into games_.
    cmbGames->addItem(QString::fromUtf8(vx::games::kTextSelectGame));
    for (size_t i = 0; i < games_.size(); ++i)
        cmbGames->addItem(QString::fromStdString(games_[i].Name), QVariant::fromValue(i));
    cmbGames->setCurrentIndex(0);
}

void TVXLGameFrame::ReloadGames() {
    LoadGames();
    FillGameList();
    UpdateGameButtons();
}

const vx::games::TGameObj* TVXLGameFrame::SelectedGame() const {
    const QVariant entry = cmbGames->currentData();
    if (cmbGames->currentIndex() < 0 || !entry.isValid())
        return nullptr;
    const size_t index = entry.value<size_t>();
    // An index outside games_ gives null. The pointer stays valid only until games_ is loaded
    // again.
    return index < games_.size() ? &games_[index] : nullptr;
}

std::string TVXLGameFrame::GetGameLaunchLine(const std::string& gameName, bool force) {
    // A hook editor replaces the built-in parameter dialog; without one, EditLaunchLine opens over
    // the frame's window.
    vx::games::LaunchLineEditor editor = hooks_.editLaunchLine;
    if (!editor)
        editor = [this](const std::string& stored) { return EditLaunchLine(stored, window()); };
    return vx::games::GetGameLaunchLine(setup_.settingsFile, gameName, force, editor);
}

void TVXLGameFrame::btnStartGameClick() {
    if (mainWindow_ != nullptr && !mainWindow_->connected()) {
        // While an attempt runs the connect button cancels it: the start waits for it.
        if (mainWindow_->connectButtonTag() != 1)
            mainWindow_->connectClicked();
        // An attempt that ended at once (no node, a refused node) leaves nothing pending.
        pendingStart_ = mainWindow_->connectButtonTag() == 1;
        // Example: when connectButtonTag still reads 1 after the click, an attempt is running.
        // pendingStart_ is then set, and the start waits for the connection state.
        UpdateGameButtons();
        return;
    }
    // The hidden button gives direct and pending starts one path, which OnConnectionState also
    // takes.
    btnStartGame2->click();
}

void TVXLGameFrame::StartSelectedGame() {
    using vx::games::StartResult;
    // One game at a time: while a game runs under a name, the start does nothing.
    if (!launcher_.RunningGameName().empty())
        return;
    const vx::games::TGameObj* game = SelectedGame();
    if (game == nullptr)
        return;
    const std::string name = game->Name;
    const std::string line = GetGameLaunchLine(name, false);
    const vx::games::StartOutcome outcome = launcher_.StartGame(name, line);
    // Started and busy keep pendingStart_ for OnGameStarted or OnGameEnded to clear. Every failing
    // result clears it at once.
    switch (outcome.result) {
        case StartResult::kStarted:
        case StartResult::kBusy:
            break;
        case StartResult::kNoProgram:
            pendingStart_ = false;
            break;
        case StartResult::kAlreadyRunning:
            vx::Dialogs().Show(vx::DialogIcon::kInformation, outcome.message,
                               vx::DialogButtons::kOk);
            pendingStart_ = false;
            break;
        case StartResult::kNoProvider:
        case StartResult::kRegistrationFailed:
        case StartResult::kStartFailed:
            // Nothing was left registered; the user learns why the game did not come.
            vx::WriteLog(vx::LogLevel::Error, name + ": " + outcome.message);
            vx::Dialogs().Show(vx::DialogIcon::kError, outcome.message, vx::DialogButtons::kOk);
            pendingStart_ = false;
            break;
    }
    UpdateGameButtons();
}

void TVXLGameFrame::pumpWindowMessages() {
    // While the application shuts down no events are processed, so a wait never re-enters a
    // closing program.
    if (!QCoreApplication::closingDown())
        QCoreApplication::processEvents();
}

bool TVXLGameFrame::ConfirmStopGame(const std::string& text) {
    vx::games::StopSituation situation;
    situation.appTerminating = QCoreApplication::closingDown();
    // The hook is optional; without it the window counts as not closing.
    situation.windowClosing = hooks_.windowClosing && hooks_.windowClosing();
    return vx::games::ConfirmStopGame(
        launcher_, text, situation,
        [](const std::string& question) {
            return vx::Dialogs().Show(vx::DialogIcon::kQuestion, question,
                                      vx::DialogButtons::kYesNo) == vx::DialogAnswer::kYes;
        },
        [this] { pumpWindowMessages(); });
}

void TVXLGameFrame::btnStopGameClick() {
    if (!ConfirmStopGame(vx::games::kTextConfirmStopGame))
        return;
    const vx::games::TGameObj* game = SelectedGame();
    if (game == nullptr)
        return;
    const std::string name = game->Name;
    // The button is disabled first, so a second click cannot arrive while StopGame pumps events.
    btnStopGame->setEnabled(false);
    // Marks the stop, so the watch counts the game as gone from its next look on.
    launcher_.StopGame([this] { pumpWindowMessages(); });
    if (hooks_.dropGameDestinations)
        hooks_.dropGameDestinations(name);
    if (mainWindow_ != nullptr)
        OnConnectionState(mainWindow_->connectStats(), 0);
}

void TVXLGameFrame::btnGamePathClick() {
    // The line this returns is not used here; the click only opens the parameters, forced.
    if (const vx::games::TGameObj* game = SelectedGame())
        GetGameLaunchLine(game->Name, true);
}

void TVXLGameFrame::lblReplyClick() {
    // A hook, when set, opens the page in place of the desktop's default handler.
    if (hooks_.openPage)
        hooks_.openPage(setup_.forumPage);
    else
        QDesktopServices::openUrl(QUrl(QString::fromStdString(setup_.forumPage)));
}

void TVXLGameFrame::OnGameStarted() {
    pendingStart_ = false;
    UpdateGameButtons();
}

void TVXLGameFrame::OnGameEnded() {
    pendingStart_ = false;
    UpdateGameButtons();
}

void TVXLGameFrame::OnConnectionState(SpeedStats state, uint32_t argument) {
    const vx::games::ConnectionReaction reaction = vx::games::OnConnectionState(
        static_cast<vx::games::ConnectionState>(state), argument, pendingStart_);
    if (reaction.updateButtons)
        UpdateGameButtons();
    // disableStart comes after updateButtons, so it overrides the enabled state just set.
    if (reaction.disableStart)
        btnStartGame->setEnabled(false);
    // A pending start runs through the same hidden button as a direct one.
    if (reaction.startGame)
        btnStartGame2->click();
}

void TVXLGameFrame::StateNotify(SpeedStats state, uint32_t argument) {
    // The main window's listener entry, handled exactly as the stop path refreshes the page.
    OnConnectionState(state, argument);
}

void TVXLGameFrame::UpdateGameButtons() {
    vx::games::GamePageFacts facts;
    facts.gameSelected = SelectedGame() != nullptr;
    facts.running = launcher_.GameRunning();
    facts.pendingStart = pendingStart_;
    facts.stopRequested = launcher_.StopRequested();
    const vx::games::GameButtons buttons = vx::games::UpdateGameButtons(facts);
    // Every control is set on each call, so no state carries over from an earlier call.
    btnStopGame->setVisible(buttons.stopVisible);
    btnStartGame->setVisible(buttons.startVisible);
    btnStartGame->setEnabled(buttons.startEnabled);
    btnStopGame->setEnabled(buttons.stopEnabled);
    btnGamePath->setEnabled(buttons.parametersEnabled);
    cmbGames->setEnabled(buttons.gameListEnabled);
}
