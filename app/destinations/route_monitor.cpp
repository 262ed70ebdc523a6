/*
 * Implements the route monitor and the system routing-table access. Start runs a thread that calls
 * RunPass once per period, and Stop wakes it early by setting stop_ under lock_ and notifying
 * wake_. Each pass takes the wanted addresses from the callback and reads the table. Reconcile
 * then deletes routes on the monitor's interface that are not wanted and adds host routes for
 * wanted addresses missing there, checking the stop flag after each change. undeletable_ is shared
 * with undeletable() under lock_.
 */
#include "app/destinations/route_monitor.h"

#include <algorithm>

namespace vx::app {
namespace {

constexpr uint32_t kHostMask = 0xFFFFFFFF;

class KernelRouteTable : public RouteTableAccess {
public:
    void Read(netctl::RouteTable& table) override { netctl::ReadRouteTable(table); }
    ErrorCode AddHostRoute(uint32_t destination, uint32_t nextHop, uint32_t ifIndex) override {
        return netctl::AddHostRoute(destination, kHostMask, nextHop, ifIndex, 1, false);
    }
    ErrorCode DeleteRoutes(uint32_t destination, uint32_t ifIndex) override {
        return netctl::DeleteRoutes(destination, ifIndex);
    }
};

void SortUnique(std::vector<uint32_t>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

}  // namespace

// A function-local static, built on first use and shared by every caller.
RouteTableAccess& SystemRouteTable() {
    static KernelRouteTable table;
    return table;
}

RouteMonitor::RouteMonitor(RouteTableAccess& routes, uint32_t ifIndex, uint32_t nextHop,
                           std::function<std::vector<uint32_t>()> wanted,
                           std::function<void()> changed)
    : routes_(routes),
      ifIndex_(ifIndex),
      nextHop_(nextHop),
      wanted_(std::move(wanted)),
      changed_(std::move(changed)) {}

RouteMonitor::~RouteMonitor() {
    Stop();
}

// A second Start while the thread is joinable does nothing. Each loop runs a pass first, then
// waits up to period. wait_for with the predicate returns true once stop_ is set, which ends the
// loop without another pass.
void RouteMonitor::Start(std::chrono::milliseconds period) {
    if (thread_.joinable())
        return;
    stop_ = false;
    thread_ = std::thread([this, period] {
        while (!stopping()) {
            RunPass();
            std::unique_lock guard(lock_);
            if (wake_.wait_for(guard, period, [this] { return stop_; }))
                break;
        }
    });
}

// stop_ is set under lock_ before the notify, so the thread cannot miss it between its check and
// its wait. A later call finds the thread no longer joinable and only sets the flag.
void RouteMonitor::Stop() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool RouteMonitor::stopping() const {
    std::lock_guard guard(lock_);
    return stop_;
}

std::set<uint32_t> RouteMonitor::undeletable() const {
    std::lock_guard guard(lock_);
    return undeletable_;
}

// A Stop that arrives while the table is read ends the pass with no change.
bool RouteMonitor::RunPass() {
    std::vector<uint32_t> wanted = wanted_();
    netctl::RouteTable table;
    routes_.Read(table);
    if (stopping())
        return false;
    return Reconcile(table, std::move(wanted));
}

// Example: with wanted {A, B} and rows on the interface for A and C, C is deleted unless it is
// undeletable, B gets a host route, A is left as it is, and changed_ runs once. A failed deletion
// enters undeletable_ so later passes skip it, and it still counts as a change.
bool RouteMonitor::Reconcile(const netctl::RouteTable& table, std::vector<uint32_t> wanted) {
    // Started without a VPN interface (the proxy mode): no route is its to keep.
    if (ifIndex_ == 0)
        return false;
    SortUnique(wanted);
    // Destinations routed on the monitor's interface, once each: one deletion takes every
    // route of a destination there, whatever its mask.
    std::vector<uint32_t> routed;
    // Only rows on ifIndex_ are considered, so a wanted address routed on another interface still
    // gets a host route here.
    for (const netctl::RouteEntry& row : table)
        if (row.ifIndex == ifIndex_)
            routed.push_back(row.destination);
    SortUnique(routed);

    bool changed = false;
    for (const uint32_t destination : routed) {
        if (std::binary_search(wanted.begin(), wanted.end(), destination))
            continue;
        {
            std::lock_guard guard(lock_);
            if (undeletable_.count(destination) != 0)
                continue;
        }
        if (routes_.DeleteRoutes(destination, ifIndex_) != 0) {
            std::lock_guard guard(lock_);
            undeletable_.insert(destination);
        }
        changed = true;
        if (stopping())
            return changed;
    }
    for (const uint32_t destination : wanted) {
        if (std::binary_search(routed.begin(), routed.end(), destination))
            continue;
        // A failed addition counts as a change too, so it is tried again next pass.
        routes_.AddHostRoute(destination, nextHop_, ifIndex_);
        changed = true;
        if (stopping())
            return changed;
    }
    // changed_ runs only after a complete pass; a stop that cut the pass short skips it.
    if (changed && changed_)
        changed_();
    return changed;
}

}  // namespace vx::app
