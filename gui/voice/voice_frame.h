#pragma once

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/acceleration_controller.h"
#include "games/voice_channel.h"

// The main window's voice page: the channel the host program handed over, and the buttons
// that accelerate it and stop it. Hears the connection's state as one of the controller's
// listeners; the logic is VoiceChannel's.
class TVXLVoiceFrame : public QFrame, public vx::app::ControllerListener {
    Q_OBJECT
public:
    // `ports` carries the destination register and the host; the main window's parts
    // (state, connect button, listeners) are bound here. `connectButton` is the main
    // window's "连接节点".
    TVXLVoiceFrame(vx::app::AccelerationController& controller, QAbstractButton* connectButton,
                   vx::games::VoicePorts ports, QWidget* parent = nullptr);
    ~TVXLVoiceFrame() override;

    void SetVoiceChannel(const QString& name, const QString& addresses);
    vx::games::VoiceChannel& Channel() { return channel_; }

    QLabel* Label1 = nullptr;
    QLineEdit* edtName = nullptr;
    QPushButton* btnSpeedVoice = nullptr;
    QPushButton* btnStopSpeed = nullptr;
    QPushButton* btnSpeedVoice2 = nullptr;

    void StateNotify(vx::app::SpeedStats state, uint32_t argument) override;
    void LogNotify(int, const std::string&) override {}
    void ServerNotify(bool, const std::string&, const std::string&, int) override {}

private:
    void showButtons();

    vx::app::AccelerationController& controller_;
    vx::games::VoiceChannel channel_;
};
