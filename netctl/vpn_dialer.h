#pragma once

#include <cstdint>
#include <string>

#include "platform/core/result.h"
#include "platform/ras/ras.h"

// What the connection control leans on for the VPN to a node: the remembered connection
// handle, finding the active "VPN" connection, whether its IP negotiation is done, the
// texts of dial errors and states, and the remote-access registry value checked at start.
namespace vx::netctl {

inline constexpr const char* kVpnEntryName = "VPN";
inline constexpr const char* kPhonebookFileName = "VEXALON.CFG";
inline constexpr const char* kSettingsFileName = "Vexalon.ini";
inline constexpr const char* kRasManParametersKey =
    "SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters";
inline constexpr const char* kProhibitIPSecValue = "ProhibitIPSec";

// Files beside the program: the settings file and the phonebook.
std::string SettingsFilePath();
std::string PhonebookFilePath();
// Tests keep these files in a folder of their own; empty restores the program's folder.
void SetProgramFolderForTesting(const std::string& folder);

// The handle under Connection/ActiveConn of the settings file, 0 when none is remembered.
uint32_t GetActiveConnection();
void SetActiveConnection(uint32_t handle);

// The active connection whose entry name is "VPN" (ignoring case), remembered as the
// active connection; 0 when there is none or while a hang-up runs.
uint32_t FindVpnConnection();
// Whether the VPN connection is up and its IP projection can be read.
bool IsVpnProjected();

// Dials the phonebook's "VPN" entry to the node's address with the account; progress
// reaches `notifier` on the dial's own thread. 0 when the dial started.
// `strategy` (1..3) chooses the transports; 0 takes the phonebook's.
ErrorCode DialVpn(const std::string& nodeAddress, const std::string& user,
                  const std::string& password, ras::DialNotifier notifier, uint32_t& handle,
                  uint32_t strategy = 0);
// Waits, polling every 100 ms up to 60 times, until the connection's status is "invalid
// handle"; true when it went within that time.
bool WaitForConnectionGone(uint32_t handle);

// Makes sure the remote-access registry value ProhibitIPSec is the number 1; sets
// IPSecChanged when it had to be written.
void EnsureProhibitIPSec();

bool HangingUp();
void SetHangingUp(bool value);
bool IPSecChanged();

}  // namespace vx::netctl
