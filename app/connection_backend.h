#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "route/traffic_counters.h"

// Everything the connection state machine asks of the system: the VPN dialer, the proxy
// registration and its test, traffic counters, the provider's installation and the other
// processes' route windows. The program uses SystemConnectionBackend; tests put a scripted
// one in its place, so every transition is reachable without a network.
namespace vx::app {

class ConnectionBackend {
public:
    virtual ~ConnectionBackend() = default;

    // Progress of a VPN dial: the dial-up state and error code, from any thread.
    using DialProgress = std::function<void(uint32_t state, uint32_t error)>;

    // The active connection named "VPN"; 0 when none (or while a hang-up runs).
    virtual uint32_t FindVpnConnection() = 0;
    virtual bool IsVpnProjected() = 0;
    // Starts dialling; 0 when the dial started, otherwise the dial-up error number.
    virtual uint32_t DialVpn(const std::string& nodeAddress, int strategy, const std::string& user,
                             const std::string& password, DialProgress progress,
                             uint32_t& handle) = 0;
    // Asks the connection to end; ConnectionGone tells when it has.
    virtual void HangUpVpn(uint32_t handle) = 0;
    virtual bool ConnectionGone(uint32_t handle) = 0;
    // The connection's own address on the tunnel, empty when it has none (yet).
    virtual std::string VpnOwnAddress(uint32_t handle) = 0;
    virtual uint32_t IfIndexByAddress(const std::string& address) = 0;
    virtual TrafficCounters InterfaceTraffic(uint32_t ifIndex) = 0;

    virtual uint32_t GetActiveConnection() = 0;
    virtual void SetActiveConnection(uint32_t handle) = 0;
    virtual void SetHangingUp(bool value) = 0;
    virtual bool IPSecChanged() = 0;
    virtual void EnsureProhibitIPSec() = 0;

    // Handshake with the node's SOCKS5 server on a socket of its own: 0, or a dial-up
    // error number (721 not reached, 691 refused account).
    virtual int TestProxy(const std::string& nodeAddress, uint16_t port, const std::string& user,
                          const std::string& password) = 0;
    // Registers the proxy for the provider; 1 when registered.
    virtual int RegisterProxy(const std::string& nodeAddress, uint16_t port,
                              const std::string& user, const std::string& password) = 0;
    virtual bool HasProxy() = 0;
    virtual void WithdrawProxy() = 0;
    virtual TrafficCounters ProxyTraffic() = 0;
    virtual void AddProxyTraffic(uint64_t sent, uint64_t received) = 0;

    virtual bool IsProviderInstalled() = 0;
    virtual void InstallProviderInteractive() = 0;
    virtual void UninstallProviderInteractive() = 0;
    virtual void Restart() = 0;

    // "<folder>\<file>" of every process that runs a route window, joined with ';'.
    virtual std::string RoutedProgramList() = 0;
};

}  // namespace vx::app
