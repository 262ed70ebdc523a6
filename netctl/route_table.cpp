#include "netctl/route_table.h"

#include <arpa/inet.h>

#include "netctl/addresses.h"
#include "platform/settings/registry.h"

namespace vx::netctl {

namespace {

class KernelRoutes final : public RoutePlatform {
public:
    Result<std::vector<iphelper::ForwardRow>> GetForwardTable() override {
        return iphelper::GetForwardTable();
    }
    ErrorCode CreateForwardEntry(const iphelper::ForwardRow& row) override {
        return iphelper::CreateForwardEntry(row);
    }
    ErrorCode DeleteForwardEntry(const iphelper::ForwardRow& row) override {
        return iphelper::DeleteForwardEntry(row);
    }
    Result<uint32_t> GetBestInterface(uint32_t address) override {
        return iphelper::GetBestInterface(address);
    }
    bool RefusesMetricBelowInterface() override { return iphelper::RefusesMetricBelowInterface(); }
};

RoutePlatform* g_testPlatform = nullptr;

RoutePlatform& Platform() {
    static KernelRoutes kernel;
    return g_testPlatform != nullptr ? *g_testPlatform : kernel;
}

constexpr uint32_t kHostMask = 0xFFFFFFFF;
constexpr uint32_t kLowestProbedMetric = 1;
constexpr uint32_t kHighestProbedMetric = 100;

}  // namespace

void SetRoutePlatformForTesting(RoutePlatform* platform) {
    g_testPlatform = platform;
}

uint32_t MetricProbeAddress() {
    return htonl(0xC00002FE);
}

void ReadRouteTable(RouteTable& table) {
    table.clear();
    auto rows = Platform().GetForwardTable();
    if (!rows)
        return;
    table.reserve(rows->size());
    for (const auto& row : *rows)
        table.push_back({row.destination, row.mask, row.nextHop, row.ifIndex, row.metric1});
}

void FreeRouteTable(RouteTable& table) {
    table.clear();
    table.shrink_to_fit();
}

std::string PersistentRouteName(uint32_t destination, uint32_t mask, uint32_t nextHop,
                                uint32_t metric) {
    return IPToStr(destination) + "," + IPToStr(mask) + "," + IPToStr(nextHop) + "," +
           std::to_string(metric);
}

void WritePersistentRoute(std::string_view name, std::string_view data) {
    registry::SetString(kPersistentRoutesKey, name, data);
}

bool DeletePersistentRoute(std::string_view name) {
    if (!registry::KeyExists(kPersistentRoutesKey))
        return false;
    // Deleting a value that is not there is a failed deletion.
    if (!registry::GetString(kPersistentRoutesKey, name) &&
        !registry::GetNumber(kPersistentRoutesKey, name))
        return false;
    return registry::DeleteValue(kPersistentRoutesKey, name);
}

ErrorCode AddRoute(uint32_t destination, uint32_t mask, uint32_t nextHop, uint32_t ifIndex,
                   uint32_t metric, bool persistent) {
    iphelper::ForwardRow row;
    row.destination = destination;
    row.mask = mask;
    row.nextHop = nextHop;
    row.ifIndex = ifIndex;
    row.type = iphelper::kRouteTypeDirect;
    row.protocol = iphelper::kRouteProtoNetMgmt;
    row.metric1 = metric;
    const ErrorCode result = Platform().CreateForwardEntry(row);
    if (result == 0 && persistent)
        WritePersistentRoute(PersistentRouteName(destination, mask, nextHop, metric),
                             kPersistentRouteData);
    return result;
}

uint32_t ProbeMinimumMetric(uint32_t nextHop, uint32_t ifIndex) {
    if (!Platform().RefusesMetricBelowInterface())
        return kLowestProbedMetric;
    const uint32_t probe = MetricProbeAddress();
    uint32_t low = kLowestProbedMetric;
    uint32_t high = kHighestProbedMetric;
    uint32_t answer = kLowestProbedMetric;
    while (high >= low) {
        const uint32_t middle = (low + high) / 2;
        if (AddRoute(probe, kHostMask, nextHop, ifIndex, middle, false) == 0) {
            DeleteRoutes(probe, ifIndex);
            answer = middle;
            high = middle - 1;
        } else {
            low = middle + 1;
        }
    }
    return answer;
}

ErrorCode AddHostRoute(uint32_t destination, uint32_t mask, uint32_t nextHop, uint32_t ifIndex,
                       uint32_t metric, bool persistent) {
    if (metric == 0)
        metric = 1;
    if (ifIndex == 0) {
        auto best = Platform().GetBestInterface(nextHop);
        if (!best)
            return best.error();
        ifIndex = *best;
    }
    if (ifIndex == 0xFFFFFFFF)
        return kNoRoute;
    if (metric == 1)
        metric = ProbeMinimumMetric(nextHop, ifIndex);
    return AddRoute(destination, mask, nextHop, ifIndex, metric, persistent);
}

ErrorCode DeleteRoutes(uint32_t destination, uint32_t ifIndex) {
    auto rows = Platform().GetForwardTable();
    if (!rows)
        return kNoRoute;
    ErrorCode result = kNoRoute;
    for (const auto& row : *rows) {
        if ((ifIndex != 0 && row.ifIndex != ifIndex) || !SameAddress(row.destination, destination))
            continue;
        result = Platform().DeleteForwardEntry(row);
        DeletePersistentRoute(
            PersistentRouteName(row.destination, row.mask, row.nextHop, row.metric1));
    }
    return result;
}

}  // namespace vx::netctl
