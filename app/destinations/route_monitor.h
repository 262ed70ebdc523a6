#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "netctl/route_table.h"

// The route monitor: while connected it keeps the host routes on the VPN interface equal to
// the registered destinations, once a second. Every route there that leads nowhere wanted
// is deleted (a deletion that fails is not tried again), every wanted address without one
// gets one.
namespace vx::app {

// The routing-table calls the destinations use; the system's by default, a table in memory
// in tests and benchmarks. Called from the window thread and the monitor thread at once.
class RouteTableAccess {
public:
    virtual ~RouteTableAccess() = default;
    virtual void Read(netctl::RouteTable& table) = 0;
    // A host route (mask 255.255.255.255, metric 1, not persistent); 0 on success.
    virtual ErrorCode AddHostRoute(uint32_t destination, uint32_t nextHop, uint32_t ifIndex) = 0;
    // Every route to `destination` on `ifIndex`; 0 on success.
    virtual ErrorCode DeleteRoutes(uint32_t destination, uint32_t ifIndex) = 0;
};
// The kernel's table (through the network service when unprivileged).
RouteTableAccess& SystemRouteTable();

inline constexpr std::chrono::milliseconds kMonitorPeriod{1000};

class RouteMonitor {
public:
    // `wanted` gives the registered addresses (none while disconnected); `changed` runs
    // after a pass that deleted or added anything.
    RouteMonitor(RouteTableAccess& routes, uint32_t ifIndex, uint32_t nextHop,
                 std::function<std::vector<uint32_t>()> wanted, std::function<void()> changed);
    // Stops the thread.
    ~RouteMonitor();
    RouteMonitor(const RouteMonitor&) = delete;
    RouteMonitor& operator=(const RouteMonitor&) = delete;

    uint32_t ifIndex() const { return ifIndex_; }
    uint32_t nextHop() const { return nextHop_; }

    // Runs passes on a thread of its own, one per period, until Stop.
    void Start(std::chrono::milliseconds period = kMonitorPeriod);
    // Ends the thread: a pass under way ends after its current step.
    void Stop();

    // One pass; true when it deleted or added anything. The monitor's own thread calls it;
    // tests and benchmarks call it directly on a monitor that was not started.
    bool RunPass();
    // Reconciles a table already read with the wanted addresses; what RunPass does after
    // reading.
    bool Reconcile(const netctl::RouteTable& table, std::vector<uint32_t> wanted);

    // Destinations whose deletion failed once.
    std::set<uint32_t> undeletable() const;

private:
    bool stopping() const;

    RouteTableAccess& routes_;
    const uint32_t ifIndex_;
    const uint32_t nextHop_;
    std::function<std::vector<uint32_t>()> wanted_;
    std::function<void()> changed_;
    std::set<uint32_t> undeletable_;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace vx::app
