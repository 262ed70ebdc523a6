#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// One accelerator node of the node list with the counters of its current measurement. The
// probe thread writes the counters and the window thread reads them, both under the node's
// own lock.
namespace vx::app {

// The average of a node whose measurement has started but has no result yet; it sorts
// after every measured node.
inline constexpr int32_t kUntestedAverage = 10000;
// How long one probe waits for its answer; a lost probe counts this much delay.
inline constexpr uint32_t kProbeTimeoutMs = 1000;

struct NodeCounters {
    int32_t probes = 0;
    int32_t replies = 0;
    int32_t lost = 0;
    int32_t totalTime = 0;  // milliseconds, a lost probe counting kProbeTimeoutMs
    int32_t average = 0;    // 0 before the first measurement
};

class RouteObj {
public:
    RouteObj(std::string name, std::string address, uint16_t port)
        : name_(std::move(name)), address_(std::move(address)), port_(port) {}
    RouteObj(const RouteObj&) = delete;
    RouteObj& operator=(const RouteObj&) = delete;

    const std::string& name() const { return name_; }
    const std::string& address() const { return address_; }
    uint16_t port() const { return port_; }

    // Zero counters and the untested average for measurement `serial`.
    void StartMeasurement(uint64_t serial);
    // One probe's outcome: the round-trip time of an answer, nullopt for a lost probe. A
    // time beyond the probe's time-out counts as the time-out, so a broken answer weighs no
    // more than a lost one. An outcome of an earlier measurement (a stopped probe that
    // answered late) is dropped.
    void RecordProbe(uint64_t serial, std::optional<uint32_t> roundTripMs);
    // Recomputes the average from the counters (when any probe was made) and returns them.
    NodeCounters UpdateAverage();
    NodeCounters Counters() const;

private:
    const std::string name_;
    const std::string address_;
    const uint16_t port_;
    mutable std::mutex lock_;
    NodeCounters counters_;
    uint64_t serial_ = 0;
};

}  // namespace vx::app
