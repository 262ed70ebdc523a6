/*
 * Turns OpenVPN management-channel lines into ManagementEvent values, quotes credentials for
 * management commands, and drives DialProgress, which maps the events to dial-up state
 * notifications. The owner calls OnChannelOpen once the channel is open, then OnEvent for each
 * parsed line, and Finish after the client has ended. DialProgress remembers which states it has
 * already reported, so each state is announced once per attempt. It also records whether the
 * server answered and any failure seen, and Finish turns these into the final error.
 */
#include "platform/ras/ras_management.h"

#include <algorithm>

#include "platform/ras/ras.h"

namespace vx::ras {

namespace {

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Always yields at least one field, and empty fields are kept: "a,,b" gives "a", "", "b", and a
// trailing comma gives an empty last field.
std::vector<std::string_view> SplitCommas(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t comma = text.find(',');
        fields.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos)
            return fields;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

ManagementEvent ParseManagementLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    ManagementEvent event;
    // The offsets 6, 10 and 7 are the lengths of the tags ">INFO:", ">PASSWORD:", ">FATAL:" and
    // ">STATE:", so detail starts right after the tag.
    if (StartsWith(line, ">INFO:")) {
        event.kind = ManagementEvent::kInfo;
        event.detail = line.substr(6);
    } else if (StartsWith(line, ">HOLD:")) {
        event.kind = ManagementEvent::kHold;
    } else if (StartsWith(line, ">PASSWORD:")) {
        // Any other password notification leaves the event as kOther.
        const std::string_view rest = line.substr(10);
        if (StartsWith(rest, "Need 'Auth'")) {
            event.kind = ManagementEvent::kNeedAuth;
        } else if (StartsWith(rest, "Verification Failed: 'Auth'")) {
            event.kind = ManagementEvent::kAuthFailed;
            event.detail = rest;
        }
    } else if (StartsWith(line, ">FATAL:")) {
        event.kind = ManagementEvent::kFatal;
        event.detail = line.substr(7);
    } else if (StartsWith(line, ">STATE:")) {
        // The fields after ">STATE:" are time, name, description, local address and remote
        // address. For example, "t,CONNECTED,SUCCESS,L,R" gives the name CONNECTED, the detail
        // SUCCESS, localAddress L and remoteAddress R.
        const auto fields = SplitCommas(line.substr(7));
        // A line with only one field, or with an empty name, stays kOther.
        if (fields.size() >= 2 && !fields[1].empty()) {
            event.kind = ManagementEvent::kState;
            event.name = fields[1];
            if (fields.size() > 2)
                event.detail = fields[2];
            if (fields.size() > 3)
                event.localAddress = fields[3];
            if (fields.size() > 4)
                event.remoteAddress = fields[4];
        }
    }
    return event;
}

std::optional<std::string> QuoteCredential(std::string_view value) {
    // Values that are too long are refused instead of cut: 127 characters pass, 128 give nullopt.
    if (value.size() > kMaxCredentialLength)
        return std::nullopt;
    // The view is built with an explicit length of 3 so that the NUL byte belongs to the searched
    // set.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return std::nullopt;
    std::string quoted = "\"";
    // Each backslash and double quote gets a backslash in front. For example, a"b\c becomes
    // "a\"b\\c".
    for (char c : value) {
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// Skips any state already in reported_, so passing the same prefix list again emits only the new
// tail, and state_ ends on the last newly reported state. Because reported_ starts as {0},
// OnChannelOpen emits only (kPortOpened, 0). A later AUTH then emits states 2, 3, 4 and 5.
std::vector<DialProgress::Notification> DialProgress::Advance(
    std::initializer_list<uint32_t> states) {
    std::vector<Notification> out;
    for (uint32_t s : states) {
        if (std::find(reported_.begin(), reported_.end(), s) != reported_.end())
            continue;
        reported_.push_back(s);
        state_ = s;
        out.push_back({s, 0});
    }
    return out;
}

std::vector<DialProgress::Notification> DialProgress::OnChannelOpen() {
    return Advance({kOpenPort, kPortOpened});
}

std::vector<DialProgress::Notification> DialProgress::OnEvent(const ManagementEvent& event) {
    switch (event.kind) {
        case ManagementEvent::kHold:
            return Advance({kOpenPort, kPortOpened});
        case ManagementEvent::kAuthFailed:
            // An authentication failure overwrites any earlier failure, and Finish ranks it above
            // a user hang-up.
            failure_ = kErrorAuthenticationFailure;
            return {};
        case ManagementEvent::kFatal:
            // The first fatal cause is kept. The choice between 800 and 721 depends on whether an
            // AUTH or a later state has been seen.
            if (failure_ == 0)
                failure_ = serverAnswered_ ? kErrorVpnFailed : kErrorNoResponse;
            return {};
        case ManagementEvent::kState:
            break;
        default:
            return {};
    }
    const std::string& name = event.name;
    // Each later branch passes the full list of states from the start, so states the client
    // skipped are still reported, in order, before the new one.
    if (name == "CONNECTING" || name == "RESOLVE" || name == "TCP_CONNECT" || name == "WAIT")
        return Advance({kOpenPort, kPortOpened, kConnectDevice});
    if (name == "AUTH" || name == "AUTH_PENDING") {
        serverAnswered_ = true;
        return Advance({kOpenPort, kPortOpened, kConnectDevice, kDeviceConnected,
                        kAllDevicesConnected, kAuthenticate});
    }
    if (name == "GET_CONFIG") {
        serverAnswered_ = true;
        return Advance({kOpenPort, kPortOpened, kConnectDevice, kDeviceConnected,
                        kAllDevicesConnected, kAuthenticate, kAuthenticated});
    }
    if (name == "ASSIGN_IP" || name == "ADD_ROUTES") {
        serverAnswered_ = true;
        // An event without an address keeps the address from an earlier ASSIGN_IP or ADD_ROUTES.
        if (!event.localAddress.empty())
            localAddress_ = event.localAddress;
        return Advance({kOpenPort, kPortOpened, kConnectDevice, kDeviceConnected,
                        kAllDevicesConnected, kAuthenticate, kAuthenticated, kProjected});
    }
    if (name == "CONNECTED") {
        serverAnswered_ = true;
        if (!event.localAddress.empty())
            localAddress_ = event.localAddress;
        remoteAddress_ = event.remoteAddress;
        connected_ = true;
        everConnected_ = true;
        return Advance({kOpenPort, kPortOpened, kConnectDevice, kDeviceConnected,
                        kAllDevicesConnected, kAuthenticate, kAuthenticated, kProjected,
                        kConnected});
    }
    // RECONNECTING before any connection changes nothing.
    if (name == "RECONNECTING" && connected_) {
        // The tunnel is down while the client tries again; a new connection is reported
        // from the device state on.
        connected_ = false;
        // Resetting reported_ lets kConnectDevice onward be emitted again for the next attempt.
        // everConnected_ stays set, so Finish will still report kDisconnected.
        reported_ = {kOpenPort, kPortOpened};
        state_ = kPortOpened;
    }
    return {};
}

// Checks in order. Once connected at any point, the result is (kDisconnected, 0). Otherwise an
// authentication failure comes first, then a user hang-up (631). Then a timeout, or no recorded
// failure, gives 800 if the server answered and 721 if not. Otherwise the failure from a fatal
// event is returned. For example, a fatal event before any AUTH state followed by Finish(false,
// false) gives (state_, 721).
DialProgress::Notification DialProgress::Finish(bool userHangUp, bool timedOut) const {
    if (everConnected_)
        return {kDisconnected, 0};
    if (failure_ == kErrorAuthenticationFailure)
        return {state_, failure_};
    if (userHangUp)
        return {state_, kErrorUserDisconnection};
    if (timedOut || failure_ == 0)
        return {state_, serverAnswered_ ? kErrorVpnFailed : kErrorNoResponse};
    return {state_, failure_};
}

}  // namespace vx::ras
