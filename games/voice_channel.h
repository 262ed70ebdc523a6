#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The voice page's logic, without its widgets: one voice channel handed over by the host
// program, whose servers become destinations of their own kind while the user accelerates
// it. Pressed while disconnected, the start connects first and is carried out once the
// connection is up, or dropped when the attempt fails.
namespace vx::games {

// Destinations of voice servers.
inline constexpr int kVoiceDestinations = 1;

namespace voice_texts {
inline constexpr const char* kChannel = "语音频道";
inline constexpr const char* kStart = "语音加速";
inline constexpr const char* kStop = "停止加速";
}  // namespace voice_texts

// What the page needs of the main window, the destination register and the host.
struct VoicePorts {
    std::function<bool()> mainWindowExists = [] { return true; };
    // The main window's connection state (0 disconnected, 1 connected, 2 connecting).
    std::function<int()> connectStats;
    // The main window's connect button.
    std::function<void()> clickConnect;
    // The hidden start button: runs StartVoice.
    std::function<void()> clickStart;
    // The host's VoiceRequest, when a host is set.
    std::function<void()> voiceRequest;
    std::function<bool(int kind, const std::string& name)> isDestRegistered;
    std::function<void(int kind)> eraseDestKind;
    std::function<bool(int kind, const std::string& name, const std::string& addresses)> addDest;
    std::function<bool(const std::string& name, bool disconnectWhenEmpty)> delDest;
    // Tells the main window's listeners about the channel's servers.
    std::function<void(bool started, const std::string& name, const std::string& addresses,
                       int kind)>
        notifyServer;
};

// What the page shows.
struct VoiceButtons {
    bool startVisible = true;  // "语音加速"
    bool stopVisible = false;  // "停止加速", in the same place
    bool startEnabled = true;
};

class VoiceChannel {
public:
    explicit VoiceChannel(VoicePorts ports) : ports_(std::move(ports)) {}

    // Called whenever the buttons changed.
    void setButtonsChanged(std::function<void()> changed) { changed_ = std::move(changed); }

    void SetVoiceChannel(const std::string& name, const std::string& addresses);
    // "语音加速": connects first while disconnected, otherwise starts at once.
    void SpeedVoiceClicked();
    // Registers the channel's servers (the hidden start button).
    void StartVoice();
    // "停止加速": removes them; disconnects when no destination is left.
    void StopSpeedClicked();
    // The main window's state changed (and after a start or a stop); `argument` is the
    // failed attempt's error, 0 otherwise.
    void OnVoiceState(int state, uint32_t argument);

    const std::string& voiceName() const { return name_; }
    const std::string& voiceAddresses() const { return addresses_; }
    bool pendingStart() const { return pendingStart_; }
    const VoiceButtons& buttons() const { return buttons_; }

private:
    void changed();

    VoicePorts ports_;
    std::function<void()> changed_;
    std::string name_, addresses_;
    bool pendingStart_ = false;
    VoiceButtons buttons_;
};

}  // namespace vx::games
