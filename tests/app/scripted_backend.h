#pragma once

#include <string>
#include <vector>

#include "app/connection_backend.h"

namespace vx::app::test {

// A system whose answers the test sets and whose calls it reads back.
class ScriptedBackend : public ConnectionBackend {
public:
    uint32_t vpnHandle = 0;  // what FindVpnConnection answers
    // Counts only while vpnHandle is nonzero, since IsVpnProjected needs both.
    bool projected = false;
    // A nonzero code makes DialVpn return it and hand back handle 0; zero hands back dialHandle.
    uint32_t dialError = 0;
    uint32_t dialHandle = 7;
    int dials = 0;
    int lastStrategy = 0;
    std::string lastNode, lastUser;
    std::vector<uint32_t> hungUp;
    // With 3, polls 1 and 2 answer "still there" and poll 3 answers "gone"; polls is never reset,
    // so a second hang-up in one test counts on from the first.
    int pollsUntilGone = 1;
    int polls = 0;
    uint32_t activeConnection = 0;
    bool ipsecChanged = false;
    int restarts = 0;
    int proxyTestResult = 0;
    bool proxyRegistered = false;
    // RegisterProxy returns any value other than 1 unchanged and leaves proxyRegistered as it was.
    int registerResult = 1;
    int withdrawals = 0;
    TrafficCounters interfaceTraffic, proxyTraffic;
    bool providerInstalled = true;
    int installs = 0;
    int uninstalls = 0;
    std::string programList = "bin\\game";

    uint32_t FindVpnConnection() override { return vpnHandle; }
    bool IsVpnProjected() override { return vpnHandle != 0 && projected; }
    uint32_t DialVpn(const std::string& node, int strategy, const std::string& user,
                     const std::string&, DialProgress, uint32_t& handle) override {
        ++dials;
        lastNode = node;
        lastStrategy = strategy;
        lastUser = user;
        handle = dialError == 0 ? dialHandle : 0;
        return dialError;
    }
    void HangUpVpn(uint32_t handle) override { hungUp.push_back(handle); }
    // The pre-increment counts this call before comparing, so pollsUntilGone 1 reports gone on the
    // first poll.
    bool ConnectionGone(uint32_t) override { return ++polls >= pollsUntilGone; }
    std::string VpnOwnAddress(uint32_t) override { return "10.8.0.6"; }
    uint32_t IfIndexByAddress(const std::string& address) override {
        // VpnOwnAddress gives this address for every handle, so the lookup finds 42 whatever
        // handle is passed.
        return address == "10.8.0.6" ? 42 : 0;
    }
    TrafficCounters InterfaceTraffic(uint32_t ifIndex) override {
        return ifIndex == 42 ? interfaceTraffic : TrafficCounters{};
    }
    uint32_t GetActiveConnection() override { return activeConnection; }
    void SetActiveConnection(uint32_t handle) override { activeConnection = handle; }
    void SetHangingUp(bool) override {}
    bool IPSecChanged() override { return ipsecChanged; }
    void EnsureProhibitIPSec() override {}
    int TestProxy(const std::string& node, uint16_t, const std::string& user,
                  const std::string&) override {
        lastNode = node;
        lastUser = user;
        return proxyTestResult;
    }
    int RegisterProxy(const std::string&, uint16_t, const std::string&,
                      const std::string&) override {
        if (registerResult != 1)
            return registerResult;
        proxyRegistered = true;
        // A new registration restarts the proxy counters at zero, so traffic added earlier doesn't
        // show.
        proxyTraffic = {};
        return 1;
    }
    bool HasProxy() override { return proxyRegistered; }
    void WithdrawProxy() override {
        ++withdrawals;
        proxyRegistered = false;
    }
    TrafficCounters ProxyTraffic() override { return proxyTraffic; }
    void AddProxyTraffic(uint64_t sent, uint64_t received) override {
        // Counters add up over calls until the next successful RegisterProxy.
        proxyTraffic.bytesSent += sent;
        proxyTraffic.bytesReceived += received;
    }
    bool IsProviderInstalled() override { return providerInstalled; }
    void InstallProviderInteractive() override { ++installs; }
    void UninstallProviderInteractive() override { ++uninstalls; }
    void Restart() override { ++restarts; }
    std::string RoutedProgramList() override { return programList; }
};

}  // namespace vx::app::test
