/*
 * Keeps a routing table in memory behind the RouteTableAccess interface so destination code can be
 * tested without touching the kernel. Tests seed `rows` and the two failure sets directly, then
 * read the table back through Routes and the `adds`/`deletes` counters. Every overridden call and
 * Routes take the same mutex, so a monitor thread and the test body can share one instance.
 */
#pragma once

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "app/destinations/route_monitor.h"

namespace vx::test {

// A routing table in memory: deletions of `undeletable` destinations and additions of
// `unaddable` ones fail, as the kernel refuses routes it does not own or cannot reach.
class FakeRouteTable : public app::RouteTableAccess {
public:
    void Read(netctl::RouteTable& table) override {
        std::lock_guard guard(lock);
        table = rows;
    }
    // `adds` counts every attempt, including refused ones. A refused destination returns 22 and
    // leaves `rows` unchanged; an accepted one becomes a host row with mask 0xFFFFFFFF.
    ErrorCode AddHostRoute(uint32_t destination, uint32_t nextHop, uint32_t ifIndex) override {
        std::lock_guard guard(lock);
        ++adds;
        if (unaddable.count(destination) != 0)
            return 22;
        rows.push_back({destination, 0xFFFFFFFF, nextHop, ifIndex, 1});
        return 0;
    }
    // An ifIndex of 0 matches rows on any interface. An undeletable destination returns 1 and
    // leaves its rows in place, and kNoRoute means nothing matched; `deletes` counts all three
    // outcomes.
    ErrorCode DeleteRoutes(uint32_t destination, uint32_t ifIndex) override {
        std::lock_guard guard(lock);
        ++deletes;
        if (undeletable.count(destination) != 0)
            return 1;
        const auto before = rows.size();
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](const netctl::RouteEntry& row) {
                                      return row.destination == destination &&
                                             (ifIndex == 0 || row.ifIndex == ifIndex);
                                  }),
                   rows.end());
        return rows.size() == before ? netctl::kNoRoute : 0;
    }
    // Counts only the exact interface given; 0 is not a wildcard here, unlike in DeleteRoutes.
    size_t Routes(uint32_t destination, uint32_t ifIndex) {
        std::lock_guard guard(lock);
        return static_cast<size_t>(
            std::count_if(rows.begin(), rows.end(), [&](const netctl::RouteEntry& r) {
                return r.destination == destination && r.ifIndex == ifIndex;
            }));
    }

    // Code that touches `rows` directly while another thread is calling in must hold this lock, as
    // the running-monitor test does.
    std::mutex lock;
    netctl::RouteTable rows;
    std::set<uint32_t> undeletable;
    std::set<uint32_t> unaddable;
    int adds = 0;
    int deletes = 0;
};

}  // namespace vx::test
