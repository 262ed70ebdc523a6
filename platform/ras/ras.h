#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/result.h"

// Remote-access connections: dialling an entry of a phonebook file, hanging up, status,
// the list of active connections and their IP projection. A connection is an OpenVPN
// client driven through its management interface; each lives as a dial record in the
// runtime folder, so a connection dialled by an earlier run of the program is still seen.
namespace vx::ras {

using ConnHandle = uint32_t;

// Connection states in the dial-up numbering.
enum ConnState : uint32_t {
    kOpenPort = 0,
    kPortOpened = 1,
    kConnectDevice = 2,
    kDeviceConnected = 3,
    kAllDevicesConnected = 4,
    kAuthenticate = 5,
    kAuthNotify = 6,
    kAuthRetry = 7,
    kAuthCallback = 8,
    kAuthChangePassword = 9,
    kAuthProject = 10,
    kAuthLinkSpeed = 11,
    kAuthAck = 12,
    kReAuthenticate = 13,
    kAuthenticated = 14,
    kPrepareForCallback = 15,
    kWaitForModemReset = 16,
    kWaitForCallback = 17,
    kProjected = 18,
    kStartAuthentication = 19,
    kCallbackComplete = 20,
    kLogonNetwork = 21,
    kSubEntryConnected = 22,
    kSubEntryDisconnected = 23,
    kInteractive = 0x1000,
    kRetryAuthentication = 0x1001,
    kCallbackSetByCaller = 0x1002,
    kPasswordExpired = 0x1003,
    kConnected = 0x2000,
    kDisconnected = 0x2001,
};

// Error numbers of this piece (dial-up range, plus the invalid-handle answer).
inline constexpr ErrorCode kErrorInvalidHandle = 6;
inline constexpr ErrorCode kErrorWrongInfoSpecified = 604;
inline constexpr ErrorCode kErrorCannotOpenPhonebook = 621;
inline constexpr ErrorCode kErrorCannotFindPhonebookEntry = 623;
inline constexpr ErrorCode kErrorUserDisconnection = 631;
inline constexpr ErrorCode kErrorPortNotAvailable = 633;
inline constexpr ErrorCode kErrorAuthenticationFailure = 691;
inline constexpr ErrorCode kErrorNoResponse = 721;
inline constexpr ErrorCode kErrorProjectionNotComplete = 730;
inline constexpr ErrorCode kErrorVpnFailed = 800;

struct DialParams {
    std::string entryName;
    std::string phoneNumber;  // the node's address
    std::string callbackNumber;
    std::string userName;
    std::string password;
    std::string domain;
    // The transport strategy (1..3) and the node's port; 0 takes the phonebook's.
    uint32_t strategy = 0;
    uint32_t port = 0;
};

// Called on the dial's own thread for every state reached, and once more at the end:
// (kConnected, 0) is followed by (kDisconnected, 0) when the connection ends; a failed
// or cancelled dial ends with the state reached and a non-zero error instead.
using DialNotifier = std::function<void(ConnHandle handle, uint32_t state, ErrorCode error)>;

// Starts dialling `params.entryName` of `phonebookFile` and returns at once with the new
// handle in `handle`. 0 when the dial started; otherwise the error (nothing started, the
// handle 0). The credentials travel only over the management channel.
ErrorCode Dial(const std::string& phonebookFile, const DialParams& params, DialNotifier notifier,
               ConnHandle& handle);

// Ends a connection or a dial in progress. A handle whose record does not name a live
// client of ours (ended, or its process id now belongs to another program) is forgotten
// and kErrorInvalidHandle is returned; no other process is ever signalled.
ErrorCode HangUp(ConnHandle handle);

struct ConnStatus {
    uint32_t state = 0;
    ErrorCode error = 0;
    std::string deviceType;  // "vpn"
    std::string deviceName;  // the tun interface
};
// kErrorInvalidHandle once the connection is gone.
ErrorCode GetConnectStatus(ConnHandle handle, ConnStatus& status);

struct ConnEntry {
    ConnHandle handle = 0;
    std::string entryName;
    std::string deviceType;
    std::string deviceName;
    std::string phonebook;
};
// Connections being dialled or up, of every process, ordered by handle.
std::vector<ConnEntry> EnumConnections();

struct IpProjection {
    ErrorCode error = 0;
    std::string ipAddress;        // own address on the tunnel
    std::string serverIpAddress;  // the node's address the tunnel runs to
};
// 0 when the connection is up with its address; kErrorProjectionNotComplete while it is
// still being dialled, kErrorInvalidHandle when it is gone.
ErrorCode GetIpProjection(ConnHandle handle, IpProjection& projection);

// Text of a dial-up error (600..999); empty when the code has none. The table is also
// registered for vx::SystemErrorText.
std::string ErrorString(ErrorCode code);
void RegisterDialErrorTexts();

// Where dial records live: RuntimeFolder() + "ras/".
std::string RecordFolder();

}  // namespace vx::ras
