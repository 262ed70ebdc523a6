#include "games/voice_channel.h"

namespace vx::games {

namespace {
constexpr int kStateDisconnected = 0;
constexpr int kStateConnected = 1;
constexpr int kStateConnecting = 2;
}  // namespace

void VoiceChannel::changed() {
    if (changed_)
        changed_();
}

void VoiceChannel::SetVoiceChannel(const std::string& name, const std::string& addresses) {
    name_ = name;
    addresses_ = addresses;
    changed();
}

void VoiceChannel::SpeedVoiceClicked() {
    if (!ports_.mainWindowExists())
        return;
    const int state = ports_.connectStats();
    if (state != kStateConnected) {
        buttons_.startEnabled = false;
        pendingStart_ = true;
        changed();
        // During an attempt the connect button cancels it: the start waits for its end.
        if (state != kStateConnecting)
            ports_.clickConnect();
        return;
    }
    ports_.clickStart();
}

void VoiceChannel::StartVoice() {
    if (ports_.voiceRequest)
        ports_.voiceRequest();
    if (ports_.isDestRegistered(kVoiceDestinations, name_))
        return;
    // One channel at a time: an earlier channel's servers go.
    ports_.eraseDestKind(kVoiceDestinations);
    if (!ports_.addDest(kVoiceDestinations, name_, addresses_)) {
        // A registration that routed nothing (no VPN interface in the proxy mode, or no
        // route could be added) may still have written the channel: left there, it would
        // count as registered and every later press would do nothing.
        ports_.eraseDestKind(kVoiceDestinations);
        return;
    }
    if (ports_.mainWindowExists()) {
        OnVoiceState(ports_.connectStats(), 0);
        ports_.notifyServer(true, name_, addresses_, kVoiceDestinations);
    }
}

void VoiceChannel::StopSpeedClicked() {
    ports_.delDest(name_, true);
    if (ports_.mainWindowExists()) {
        OnVoiceState(ports_.connectStats(), 0);
        ports_.notifyServer(false, name_, addresses_, kVoiceDestinations);
    }
}

void VoiceChannel::OnVoiceState(int state, uint32_t argument) {
    if (state == kStateDisconnected) {
        buttons_.startVisible = true;
        buttons_.stopVisible = false;
    } else if (state == kStateConnected) {
        const bool registered = ports_.isDestRegistered(kVoiceDestinations, name_);
        buttons_.startVisible = !registered;
        buttons_.stopVisible = registered;
    }
    if (pendingStart_) {
        if (state == kStateDisconnected && argument != 0) {
            pendingStart_ = false;
            buttons_.startEnabled = true;
        } else if (state == kStateConnected) {
            pendingStart_ = false;
            changed();
            ports_.clickStart();
            buttons_.startEnabled = true;
        }
    }
    changed();
}

}  // namespace vx::games
