#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"

// What the OpenVPN client says on its management channel, and how a dial follows it.
namespace vx::ras {

// One line from the management channel, without its line end.
struct ManagementEvent {
    enum Kind {
        kOther,       // replies (SUCCESS:, ERROR:, END) and notifications of no concern
        kInfo,        // >INFO:
        kHold,        // >HOLD: waiting for hold release
        kNeedAuth,    // >PASSWORD:Need 'Auth' username/password
        kAuthFailed,  // >PASSWORD:Verification Failed: 'Auth' ...
        kState,       // >STATE:
        kFatal,       // >FATAL:
    };
    Kind kind = kOther;
    // For kState: the state name, its description (field c), the tunnel address (d) and
    // the remote address (e). For kFatal and kAuthFailed: the text.
    std::string name;
    std::string detail;
    std::string localAddress;
    std::string remoteAddress;
};

ManagementEvent ParseManagementLine(std::string_view line);

// The longest user name or password OpenVPN takes whole; longer ones it cuts silently.
inline constexpr size_t kMaxCredentialLength = 127;

// A management command argument in double quotes, with '\' and '"' escaped. Empty when
// the value is too long or contains a line break (it would end the command early).
std::optional<std::string> QuoteCredential(std::string_view value);

// Follows a dial from the client's events to the notifications the caller gets. A dial
// starts in the open-port state, which its owner reports before any event.
class DialProgress {
public:
    struct Notification {
        uint32_t state;
        ErrorCode error;
    };

    // The notifications an event gives, in order (often none).
    std::vector<Notification> OnEvent(const ManagementEvent& event);
    // Called once the channel is open: the port is opened.
    std::vector<Notification> OnChannelOpen();
    // The last notification, once the client has ended. `userHangUp` when the caller hung
    // up, `timedOut` when the dial ran out of time.
    Notification Finish(bool userHangUp, bool timedOut) const;

    bool connected() const { return connected_; }
    uint32_t state() const { return state_; }
    const std::string& localAddress() const { return localAddress_; }
    const std::string& remoteAddress() const { return remoteAddress_; }

private:
    std::vector<Notification> Advance(std::initializer_list<uint32_t> states);

    uint32_t state_ = 0;
    bool serverAnswered_ = false;  // the TLS exchange with the node began
    bool connected_ = false;
    bool everConnected_ = false;
    ErrorCode failure_ = 0;
    std::vector<uint32_t> reported_ = {0};
    std::string localAddress_;
    std::string remoteAddress_;
};

}  // namespace vx::ras
