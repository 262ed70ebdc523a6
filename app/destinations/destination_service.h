#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/destinations/destination_register.h"
#include "app/destinations/route_monitor.h"

// What the main window does with destinations: registers them (in the shared register and
// with a host route through the VPN interface), answers a routed program's report of a new
// destination, removes them by name, lists them for the list of accelerated connections,
// and runs the route monitor while connected. The window and the controller give it their
// log, balloon, connected flag and disconnect action; it has no window of its own.
namespace vx::app {

namespace dest_texts {
inline constexpr const char* kAccelerated = "已经加速";     // + name ":" + addresses
inline constexpr const char* kStoppedOne = "已经停止加速";  // + name
inline constexpr const char* kStoppedAll = "停止加速所有网址";
inline constexpr const char* kAddDestError = "Error AddDest: ";  // + addresses, log file only
}  // namespace dest_texts

// Seconds the balloon of a new destination stays.
inline constexpr int kDestinationBalloonSeconds = 10;

// Posts the register's change to every main window of the machine, in any process.
void BroadcastDestsChanged();

class DestinationService {
public:
    struct Hooks {
        // The connection log (level, text).
        std::function<void(int, const std::string&)> postLog;
        // The notification-area balloon (text, seconds); empty when there is no icon.
        std::function<void(const std::string&, int)> balloon;
        // Whether the network mode is a VPN mode (a failed registration is then logged).
        std::function<bool()> vpnMode = [] { return true; };
        // The disconnect button's action, when the last destination went.
        std::function<void()> disconnect;
        // Tells every main window that the register changed.
        std::function<void()> broadcast = BroadcastDestsChanged;
        // Puts the register on the disk after a report's deferred write.
        std::function<bool(const std::string& file)> flushFile = FlushFile;
    };

    // `registerFile` is the route registration file, `settingsFile` holds the test addresses
    // (section "TestAddr").
    DestinationService(std::string registerFile, std::string settingsFile,
                       RouteTableAccess& routes = SystemRouteTable());
    ~DestinationService();

    // Set before the monitor starts: its thread calls the broadcast.
    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    // How often the monitor passes; nullopt starts no thread (passes are then run through
    // monitor()). Applies to monitors started afterwards.
    void setMonitorPeriod(std::optional<std::chrono::milliseconds> period) { period_ = period; }
    // The main window's connected flag: nothing is listed or kept routed while it is clear.
    void setConnected(bool connected) { connected_ = connected; }

    // Starts the monitor with the VPN connection's own address (the next hop of every host
    // route) and interface; a running monitor keeps its values. Starts a new connection's
    // set of accepted reports. Interface 0 (no VPN: the proxy mode) routes nothing.
    void StartRouteMonitor(const std::string& nextHop, uint32_t ifIndex);
    void StopRouteMonitor();
    bool monitorRunning() const;
    // The monitor, for a pass run by hand; nullptr when none runs.
    RouteMonitor* monitor() { return monitor_.get(); }

    // Registers and routes the addresses of `addressList` (";"-separated) under the name;
    // true when one of them had a route already or got one. False, writing nothing, while no
    // monitor runs.
    bool AddDest(int kind, const std::string& name, const std::string& addressList);
    // Removes every line of the name; with `disconnectWhenEmpty`, disconnects when nothing
    // is left. The monitor takes the routes away.
    bool DelDest(const std::string& name, bool disconnectWhenEmpty);
    bool DelAllDests();
    bool EraseDestKind(int kind);
    bool IsDestRegistered(int kind, const std::string& name) const;
    size_t CountDests() const;
    // The registered addresses once each; nothing while disconnected.
    std::vector<RegisteredDestination> LoadDests() const;
    std::vector<uint32_t> RegisteredAddresses() const;
    // The rows of the list of accelerated connections.
    std::vector<DestinationRow> Rows() const;

    // A routed program is about to contact `address` (network order): the answer it waits
    // for, 1 when the address is routed through the VPN. Each address is registered once per
    // connection. The program's connect waits meanwhile, so the register is not flushed to
    // the disk here but by the monitor's next pass (or when it stops): a crash of this
    // program loses nothing of it, the machine's end at most the last second's reports.
    uint32_t AddressReported(uint32_t address, const std::string& gameName);
    // Flushes a report's deferred register write; the monitor calls it each pass.
    void FlushReports();
    // Registers the test addresses of the settings file.
    void AddTestDests();

private:
    bool AddDestWith(int kind, const std::string& name, const std::string& addressList,
                     Durability durability);
    bool AddDestServer(int kind, const std::string& name, const std::string& addressList,
                       Durability durability);

    DestinationRegister register_;
    std::string settingsFile_;
    RouteTableAccess& routes_;
    Hooks hooks_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> unflushed_{false};
    std::atomic<bool> flushFailing_{false};
    mutable std::mutex monitorLock_;
    std::unique_ptr<RouteMonitor> monitor_;
    std::set<uint32_t> accepted_;
    std::optional<std::chrono::milliseconds> period_ = kMonitorPeriod;
};

}  // namespace vx::app
