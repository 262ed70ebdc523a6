/*
 * Supplies the client side of the VPN: file locations, the remembered connection handle kept in
 * the settings file, finding and dialling the "VPN" phonebook entry, and the RasMan registry
 * value. Paths come from the program folder unless a test folder was set, and both are read under
 * one mutex. FindVpnConnection writes each handle it finds into the settings file, so a later
 * GetActiveConnection returns it. Two process-wide atomic flags, hang-up and IPSec-changed, are
 * shared by every caller; while the hang-up flag is set, FindVpnConnection and IsVpnProjected
 * report no connection.
 */
#include "netctl/vpn_dialer.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/core/ascii.h"
#include "platform/core/paths.h"
#include "platform/settings/profile.h"
#include "platform/settings/registry.h"

namespace vx::netctl {

namespace {

// Set through SetHangingUp; while true, FindVpnConnection returns 0 without enumerating
// connections.
std::atomic<bool> g_hangingUp{false};
// Once EnsureProhibitIPSec has written the value this stays true for the process, and each later
// call writes the value again.
std::atomic<bool> g_ipSecChanged{false};

// Function-local statics are built on first use, so the lock and the folder exist whenever these
// functions are first called.
std::mutex& FolderLock() {
    static std::mutex lock;
    return lock;
}
std::string& TestFolder() {
    static std::string folder;
    return folder;
}

// An empty test folder means the real program folder; a set test folder always ends in '/', so
// file names are appended directly.
std::string ProgramFolderForFiles() {
    std::lock_guard guard(FolderLock());
    return TestFolder().empty() ? paths::ProgramFolder() : TestFolder();
}

// Largest number of connections the list is read with; more make the read fail.
constexpr size_t kMaxListedConnections = 10;
// Longest entry name a list entry holds.
constexpr size_t kMaxEntryName = 256;

}  // namespace

void SetProgramFolderForTesting(const std::string& folder) {
    std::lock_guard guard(FolderLock());
    // Appends '/' unless the text is empty or already ends in one: "tmp/t" becomes "tmp/t/", while
    // "" stays "" and restores the program folder.
    TestFolder() = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

std::string SettingsFilePath() {
    std::lock_guard guard(FolderLock());
    if (!TestFolder().empty())
        return TestFolder() + kSettingsFileName;
    // Only for the installed layout is the settings folder created, with mode 0700; otherwise the
    // path is used as returned.
    const auto places = paths::PlacesFor(paths::ProgramFolder());
    // The user's XDG folder may not exist yet; it is theirs alone.
    if (places.layout == paths::Layout::kInstalled)
        paths::EnsureFolder(places.settings, 0700);
    return places.settings + kSettingsFileName;
}
std::string PhonebookFilePath() {
    return ProgramFolderForFiles() + kPhonebookFileName;
}

uint32_t GetActiveConnection() {
    const std::string text =
        profile::ReadString(SettingsFilePath(), "Connection", "ActiveConn", "0");
    // Base-10 parse: "12abc" gives 12; text with no leading digits, such as "abc", leaves end at
    // the start and yields 0.
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str())
        return 0;
    return static_cast<uint32_t>(value);
}

void SetActiveConnection(uint32_t handle) {
    profile::WriteString(SettingsFilePath(), "Connection", "ActiveConn", std::to_string(handle));
}

uint32_t FindVpnConnection() {
    if (g_hangingUp)
        return 0;
    const auto connections = ras::EnumConnections();
    // More than kMaxListedConnections entries counts as a failed read, so no connection is found.
    if (connections.size() > kMaxListedConnections)
        return 0;
    for (const auto& connection : connections) {
        // The name is clipped to kMaxEntryName and then at its first NUL, so a buffer padded with
        // zeros compares as its text.
        const std::string_view name =
            std::string_view(connection.entryName).substr(0, kMaxEntryName);
        if (ascii::EqualIgnoringCase(name.substr(0, name.find('\0')), kVpnEntryName)) {
            // The first match wins, and its handle is written to the settings file on every
            // successful lookup.
            SetActiveConnection(connection.handle);
            return connection.handle;
        }
    }
    return 0;
}

bool IsVpnProjected() {
    const uint32_t handle = FindVpnConnection();
    if (handle == 0)
        return false;
    ras::IpProjection projection;
    // The projection's contents are discarded; only a zero result from the query counts as
    // projected.
    return ras::GetIpProjection(handle, projection) == 0;
}

ErrorCode DialVpn(const std::string& nodeAddress, const std::string& user,
                  const std::string& password, ras::DialNotifier notifier, uint32_t& handle,
                  uint32_t strategy) {
    ras::DialParams params;
    params.entryName = kVpnEntryName;
    params.phoneNumber = nodeAddress;
    params.callbackNumber = "*";
    params.userName = user;
    params.password = password;
    params.domain = "*";
    params.strategy = strategy;
    // The dial uses the phonebook from the program folder (or the test folder), not the settings
    // folder.
    return ras::Dial(PhonebookFilePath(), params, std::move(notifier), handle);
}

bool WaitForConnectionGone(uint32_t handle) {
    // 60 polls of 100 ms, about six seconds; only an invalid-handle answer counts as gone, and any
    // other result keeps waiting.
    for (int i = 0; i < 60; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ras::ConnStatus status;
        if (ras::GetConnectStatus(handle, status) == ras::kErrorInvalidHandle)
            return true;
    }
    return false;
}

void EnsureProhibitIPSec() {
    if (!registry::KeyExists(kRasManParametersKey))
        return;
    // Starts from the earlier flag, so a previous write keeps forcing the value to be written
    // again.
    bool changed = g_ipSecChanged;
    const auto number = registry::GetNumber(kRasManParametersKey, kProhibitIPSecValue);
    if (!number || *number != 1)
        changed = true;
    // No number but a string present means the value exists with the wrong type, so it is deleted
    // before the number is set.
    if (!number && registry::GetString(kRasManParametersKey, kProhibitIPSecValue)) {
        // A value of the wrong type cannot be overwritten in place.
        registry::DeleteValue(kRasManParametersKey, kProhibitIPSecValue);
        changed = true;
    }
    g_ipSecChanged = changed;
    if (changed)
        registry::SetNumber(kRasManParametersKey, kProhibitIPSecValue, 1);
}

bool HangingUp() {
    return g_hangingUp;
}
void SetHangingUp(bool value) {
    g_hangingUp = value;
}
bool IPSecChanged() {
    return g_ipSecChanged;
}

}  // namespace vx::netctl
