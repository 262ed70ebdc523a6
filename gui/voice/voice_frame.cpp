/*
 * Builds the voice page: one grid row with a read-only channel name and start/stop buttons sharing
 * a cell, while a VoiceChannel holds the logic. The channel gets ports bound to the main window's
 * controller and connect button. It reports button changes through a callback that repaints them.
 * The frame feeds it connection states by staying registered as a controller listener from
 * construction to destruction.
 */
#include "gui/voice/voice_frame.h"

#include <QGridLayout>

namespace {

// Four ports are replaced with main-window bindings, and the rest of `ports` is kept as passed.
vx::games::VoicePorts WithMainWindow(vx::games::VoicePorts ports,
                                     vx::app::AccelerationController& controller,
                                     QAbstractButton* connectButton, QPushButton*& startButton) {
    ports.connectStats = [&controller] { return static_cast<int>(controller.connectStats()); };
    ports.clickConnect = [connectButton] { connectButton->click(); };
    // The lambda captures the member pointer by reference, because btnSpeedVoice2 is still null
    // when channel_ is built. It reaches the button created later in the constructor body.
    ports.clickStart = [&startButton] { startButton->click(); };
    ports.notifyServer = [&controller](bool started, const std::string& name,
                                       const std::string& addresses, int kind) {
        controller.notifyServer(started, name, addresses, kind);
    };
    return ports;
}

}  // namespace

TVXLVoiceFrame::TVXLVoiceFrame(vx::app::AccelerationController& controller,
                               QAbstractButton* connectButton, vx::games::VoicePorts ports,
                               QWidget* parent)
    : QFrame(parent),
      controller_(controller),
      channel_(WithMainWindow(std::move(ports), controller, connectButton, btnSpeedVoice2)) {
    setObjectName("VoiceFrame");
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    Label1 = new QLabel(QString::fromUtf8(vx::games::voice_texts::kChannel), this);
    Label1->setObjectName("Label1");
    edtName = new QLineEdit(this);
    edtName->setObjectName("edtName");
    edtName->setReadOnly(true);
    btnSpeedVoice = new QPushButton(QString::fromUtf8(vx::games::voice_texts::kStart), this);
    btnSpeedVoice->setObjectName("btnSpeedVoice");
    // The stop button takes the start button's place: one cell holds both.
    btnStopSpeed = new QPushButton(QString::fromUtf8(vx::games::voice_texts::kStop), this);
    btnStopSpeed->setObjectName("btnStopSpeed");
    btnStopSpeed->hide();
    // The hidden button is not placed in the layout. It is clicked only through the clickStart
    // port, and its click starts the voice channel.
    btnSpeedVoice2 = new QPushButton(QStringLiteral("G"), this);
    btnSpeedVoice2->setObjectName("btnSpeedVoice2");
    btnSpeedVoice2->hide();
    layout->addWidget(Label1, 0, 0);
    layout->addWidget(edtName, 0, 1);
    layout->addWidget(btnSpeedVoice, 0, 2);
    // Start and stop share cell (0, 2), and showButtons decides which one is visible.
    layout->addWidget(btnStopSpeed, 0, 2);
    // Column 1 takes the spare width, so the name field grows with the frame.
    layout->setColumnStretch(1, 1);

    connect(btnSpeedVoice, &QPushButton::clicked, this, [this] { channel_.SpeedVoiceClicked(); });
    connect(btnSpeedVoice2, &QPushButton::clicked, this, [this] { channel_.StartVoice(); });
    connect(btnStopSpeed, &QPushButton::clicked, this, [this] { channel_.StopSpeedClicked(); });
    // The channel calls back whenever its button state changes, and the frame repaints from
    // channel_.buttons().
    channel_.setButtonsChanged([this] { showButtons(); });
    controller_.addListener(this);
}

TVXLVoiceFrame::~TVXLVoiceFrame() {
    // Deregistering here stops the controller from notifying a frame that no longer exists.
    controller_.removeListener(this);
}

void TVXLVoiceFrame::SetVoiceChannel(const QString& name, const QString& addresses) {
    channel_.SetVoiceChannel(name.toStdString(), addresses.toStdString());
    edtName->setText(name);
}

void TVXLVoiceFrame::StateNotify(vx::app::SpeedStats state, uint32_t argument) {
    channel_.OnVoiceState(static_cast<int>(state), argument);
}

void TVXLVoiceFrame::showButtons() {
    const vx::games::VoiceButtons& buttons = channel_.buttons();
    btnSpeedVoice->setVisible(buttons.startVisible);
    btnStopSpeed->setVisible(buttons.stopVisible);
    // Only the start button's enabled state follows the channel. The stop button keeps its own.
    btnSpeedVoice->setEnabled(buttons.startEnabled);
}
