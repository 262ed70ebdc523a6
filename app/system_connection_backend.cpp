/*
 * Implements ConnectionBackend by forwarding calls to the system layers: the netctl VPN and
 * provider functions, RAS connection handles, the SOCKS5 proxy routines and the window station.
 * Most methods are thin wrappers. DialVpn records the strategy in the phonebook before dialing,
 * and TestProxy runs a handshake on a throwaway socket. VpnOwnAddress trims the projected address,
 * and RoutedProgramList builds a folder\file list of the programs that own route windows. The
 * provider check and the installer dialogs use the program folder fixed at construction.
 */
#include "app/system_connection_backend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/provider_installer_ui.h"
#include "netctl/addresses.h"
#include "netctl/provider_installer.h"
#include "netctl/vpn_dialer.h"
#include "platform/core/paths.h"
#include "platform/core/process.h"
#include "platform/ras/ras.h"
#include "platform/settings/profile.h"
#include "platform/shell/shell_launch.h"
#include "platform/winstation/winstation.h"
#include "route/messages.h"
#include "route/proxy.h"

namespace vx::app {

SystemConnectionBackend::SystemConnectionBackend() : programFolder_(paths::ProgramFolder()) {}

SystemConnectionBackend::SystemConnectionBackend(std::string programFolder)
    : programFolder_(std::move(programFolder)) {}

uint32_t SystemConnectionBackend::FindVpnConnection() {
    return vx::netctl::FindVpnConnection();
}

bool SystemConnectionBackend::IsVpnProjected() {
    return vx::netctl::IsVpnProjected();
}

uint32_t SystemConnectionBackend::DialVpn(const std::string& nodeAddress, int strategy,
                                          const std::string& user, const std::string& password,
                                          DialProgress progress, uint32_t& handle) {
    // The phonebook keeps the last strategy, as the program always did; the dial carries it
    // too, since an ordinary user cannot write the phonebook the network service reads.
    profile::WriteString(netctl::PhonebookFilePath(), netctl::kVpnEntryName, "VpnStrategy",
                         std::to_string(strategy));
    // The RAS handle given to the callback is dropped, so the caller's progress sees only the
    // state and error code.
    return vx::netctl::DialVpn(
        nodeAddress, user, password,
        [progress = std::move(progress)](ras::ConnHandle, uint32_t state, ErrorCode error) {
            progress(state, error);
        },
        handle, static_cast<uint32_t>(strategy));
}

void SystemConnectionBackend::HangUpVpn(uint32_t handle) {
    ras::HangUp(handle);
}

bool SystemConnectionBackend::ConnectionGone(uint32_t handle) {
    ras::ConnStatus status;
    // A connection counts as gone only when the status query reports an invalid handle; any other
    // result, success or error, leaves it treated as present.
    return ras::GetConnectStatus(handle, status) == ras::kErrorInvalidHandle;
}

std::string SystemConnectionBackend::VpnOwnAddress(uint32_t handle) {
    ras::IpProjection projection;
    // A nonzero return from the projection query yields an empty address instead of a partial one.
    if (ras::GetIpProjection(handle, projection) != 0)
        return {};
    // At most 15 characters are kept, the length of the longest dotted IPv4 address, such as
    // 255.255.255.255.
    return projection.ipAddress.substr(0, 15);
}

uint32_t SystemConnectionBackend::IfIndexByAddress(const std::string& address) {
    return vx::netctl::IfIndexByAddress(address);
}

TrafficCounters SystemConnectionBackend::InterfaceTraffic(uint32_t ifIndex) {
    TrafficCounters counters;
    netctl::GetInterfaceTraffic(ifIndex, counters);
    return counters;
}

uint32_t SystemConnectionBackend::GetActiveConnection() {
    return vx::netctl::GetActiveConnection();
}

void SystemConnectionBackend::SetActiveConnection(uint32_t handle) {
    vx::netctl::SetActiveConnection(handle);
}

void SystemConnectionBackend::SetHangingUp(bool value) {
    vx::netctl::SetHangingUp(value);
}

bool SystemConnectionBackend::IPSecChanged() {
    return vx::netctl::IPSecChanged();
}

void SystemConnectionBackend::EnsureProhibitIPSec() {
    vx::netctl::EnsureProhibitIPSec();
}

int SystemConnectionBackend::TestProxy(const std::string& nodeAddress, uint16_t port,
                                       const std::string& user, const std::string& password) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0)
        return kProxyNotReached;
    const ProxyRecord record = MakeProxyRecord(
        netctl::StrToIP(nodeAddress), htons(port == 0 ? kDefaultProxyPort : port), user, password);
    // The handshake's code is returned as is and the socket is closed either way, so no connection
    // outlives the test.
    const int result = Socks5Handshake(record, s, true);
    ::close(s);
    return result;
}

int SystemConnectionBackend::RegisterProxy(const std::string& nodeAddress, uint16_t port,
                                           const std::string& user, const std::string& password) {
    return ProxyConnect(nodeAddress, port, user, password);
}

bool SystemConnectionBackend::HasProxy() {
    return vx::HasProxy();
}

void SystemConnectionBackend::WithdrawProxy() {
    ProxyHangup();
}

TrafficCounters SystemConnectionBackend::ProxyTraffic() {
    // Only the sent and received totals are copied; any other TrafficCounters fields keep their
    // defaults.
    const vx::ProxyTraffic totals = GetProxyTraffic();
    TrafficCounters counters;
    counters.bytesSent = totals.bytesSent;
    counters.bytesReceived = totals.bytesReceived;
    return counters;
}

void SystemConnectionBackend::AddProxyTraffic(uint64_t sent, uint64_t received) {
    vx::AddProxyTraffic(sent, received);
}

bool SystemConnectionBackend::IsProviderInstalled() {
    return vx::netctl::IsProviderInstalled(netctl::LayeredProviderId,
                                           programFolder_ + netctl::kProviderFileName);
}

void SystemConnectionBackend::InstallProviderInteractive() {
    InstallProviderUI(true, programFolder_);
}

void SystemConnectionBackend::UninstallProviderInteractive() {
    UninstallProviderUI(true, programFolder_);
}

void SystemConnectionBackend::Restart() {
    shell::Reboot(shell::RebootKind::kRestart);
}

std::string SystemConnectionBackend::RoutedProgramList() {
    const std::string prefix = kRouteWindowClassPrefix;
    std::string list;
    for (const win::WindowInfo& window : win::EnumWindows()) {
        // Only windows whose class name begins with the route prefix are counted.
        if (window.className.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string path = process::ExecutablePath(window.processId);
        const size_t slash = path.rfind('/');
        // Executables with an empty path, or a path without a slash, are skipped.
        if (path.empty() || slash == std::string::npos)
            continue;
        // For "/opt/game/bin/run", the slash is at 13 and the previous one at 9, so folderStart is
        // 10 and the entry is "bin\run". For "/run" the folder part is empty, giving "\run". For
        // "a/b" the search finds nothing, and npos + 1 wraps to 0, giving "a\b".
        const size_t folderStart = slash == 0 ? 0 : path.rfind('/', slash - 1) + 1;
        const std::string entry =
            path.substr(folderStart, slash - folderStart) + "\\" + path.substr(slash + 1);
        // Entries are joined with ';' with no check for repeats, so a program that owns two route
        // windows appears twice.
        list += (list.empty() ? "" : ";") + entry;
    }
    return list;
}

}  // namespace vx::app
