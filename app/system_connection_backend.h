#pragma once

#include <string>

#include "app/connection_backend.h"

namespace vx::app {

// The real system: the OpenVPN dialer (through vexalon-netd when the process lacks
// CAP_NET_ADMIN), the SOCKS5 client and registration, interface counters over netlink.
class SystemConnectionBackend : public ConnectionBackend {
public:
    // The provider installed is the one in `programFolder` (ending in '/'); by default the
    // running program's folder.
    SystemConnectionBackend();
    explicit SystemConnectionBackend(std::string programFolder);

    uint32_t FindVpnConnection() override;
    bool IsVpnProjected() override;
    uint32_t DialVpn(const std::string& nodeAddress, int strategy, const std::string& user,
                     const std::string& password, DialProgress progress, uint32_t& handle) override;
    void HangUpVpn(uint32_t handle) override;
    bool ConnectionGone(uint32_t handle) override;
    std::string VpnOwnAddress(uint32_t handle) override;
    uint32_t IfIndexByAddress(const std::string& address) override;
    TrafficCounters InterfaceTraffic(uint32_t ifIndex) override;
    uint32_t GetActiveConnection() override;
    void SetActiveConnection(uint32_t handle) override;
    void SetHangingUp(bool value) override;
    bool IPSecChanged() override;
    void EnsureProhibitIPSec() override;
    int TestProxy(const std::string& nodeAddress, uint16_t port, const std::string& user,
                  const std::string& password) override;
    int RegisterProxy(const std::string& nodeAddress, uint16_t port, const std::string& user,
                      const std::string& password) override;
    bool HasProxy() override;
    void WithdrawProxy() override;
    TrafficCounters ProxyTraffic() override;
    void AddProxyTraffic(uint64_t sent, uint64_t received) override;
    bool IsProviderInstalled() override;
    void InstallProviderInteractive() override;
    void UninstallProviderInteractive() override;
    void Restart() override;
    std::string RoutedProgramList() override;

private:
    std::string programFolder_;
};

}  // namespace vx::app
