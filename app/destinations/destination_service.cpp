/*
 * Registers destinations for the main window. AddDest and AddressReported parse the address list,
 * write the lines to the shared register through DestinationRegister, and give each address a host
 * route through the running RouteMonitor's next hop and interface. Deletions change only the
 * register and leave the routes to the monitor's next pass. The window's hooks receive the
 * results: log, balloon, broadcast and disconnect. StartRouteMonitor must run before any
 * registration, because AddDestServer refuses while no monitor exists.
 */
#include "app/destinations/destination_service.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "client/wire/address_text.h"
#include "netctl/addresses.h"
#include "platform/core/ascii.h"
#include "platform/settings/profile.h"
#include "platform/winstation/winstation.h"
#include "route/log.h"
#include "route/messages.h"
#include "route/text_split.h"

namespace vx::app {

void BroadcastDestsChanged() {
    for (const win::WindowInfo& window : win::EnumWindows())
        if (ascii::EqualIgnoringCase(window.className, kMainWindowClass))
            win::PostMessage(window.handle, WM_DESTS_CHANGED, 0, 0);
}

DestinationService::DestinationService(std::string registerFile, std::string settingsFile,
                                       RouteTableAccess& routes)
    : register_(std::move(registerFile)), settingsFile_(std::move(settingsFile)), routes_(routes) {}

DestinationService::~DestinationService() {
    StopRouteMonitor();
}

// Clearing accepted_ first means each new connection answers reports afresh, even for addresses
// accepted before. A second call while a monitor exists keeps the monitor's nextHop and ifIndex.
// Both callbacks run on the monitor's thread: the wanted one flushes pending report writes before
// loading the register, so deferred writes reach the disk within one pass. With period_ nullopt
// the monitor is built but no thread starts.
void DestinationService::StartRouteMonitor(const std::string& nextHop, uint32_t ifIndex) {
    accepted_.clear();
    std::lock_guard guard(monitorLock_);
    if (monitor_)
        return;
    monitor_ = std::make_unique<RouteMonitor>(
        routes_, ifIndex, netctl::StrToIP(nextHop),
        [this] {
            FlushReports();
            return RegisteredAddresses();
        },
        [this] {
            if (hooks_.broadcast)
                hooks_.broadcast();
        });
    if (period_)
        monitor_->Start(*period_);
}

void DestinationService::StopRouteMonitor() {
    std::unique_ptr<RouteMonitor> monitor;
    {
        std::lock_guard guard(monitorLock_);
        monitor = std::move(monitor_);
    }
    // Joined outside the lock: the monitor's pass may be reading the register meanwhile.
    monitor.reset();
    // No pass follows once the monitor is gone, so a deferred report write still pending is
    // flushed here.
    FlushReports();
}

// exchange(false) claims the pending write, so two callers at once flush it only once. When there
// is no flushFile hook, the flag is dropped without any write.
void DestinationService::FlushReports() {
    if (!unflushed_.exchange(false) || !hooks_.flushFile)
        return;
    const bool flushed = hooks_.flushFile(register_.file());
    // Tried again with each pass; said once until it works again.
    if (!flushed && !flushFailing_.exchange(true))
        WriteLog(LogLevel::Error, "flush " + register_.file() + ": " + std::strerror(errno));
    if (flushed)
        flushFailing_ = false;
    else
        unflushed_ = true;
}

bool DestinationService::monitorRunning() const {
    std::lock_guard guard(monitorLock_);
    return monitor_ != nullptr;
}

// The next hop and interface are copied under the lock, so the routes use the running connection's
// values. Nothing is written when no monitor runs or the list holds no address. Only a deferred
// write that succeeded marks unflushed_.
bool DestinationService::AddDestServer(int kind, const std::string& name,
                                       const std::string& addressList, Durability durability) {
    uint32_t nextHop = 0, ifIndex = 0;
    {
        std::lock_guard guard(monitorLock_);
        if (!monitor_)
            return false;
        nextHop = monitor_->nextHop();
        ifIndex = monitor_->ifIndex();
    }
    const std::vector<uint32_t> addresses = ParseAddressList(addressList);
    if (addresses.empty())
        return false;
    if (register_.Write(kind, name, addresses, durability) && durability == Durability::kDeferred)
        unflushed_ = true;
    netctl::RouteTable table;
    routes_.Read(table);
    // One scan of the table against the few addresses: the game's thread waits meanwhile.
    std::vector<uint32_t> sorted = addresses;
    std::sort(sorted.begin(), sorted.end());
    std::vector<bool> routed(sorted.size(), false);
    for (const netctl::RouteEntry& row : table) {
        // Only the destination is compared, so a table row for the address counts whatever its
        // mask or interface.
        const auto at = std::lower_bound(sorted.begin(), sorted.end(), row.destination);
        if (at != sorted.end() && *at == row.destination)
            routed[static_cast<size_t>(at - sorted.begin())] = true;
    }
    bool success = false;
    // Every address is in sorted, so at always points to a match; equal duplicates share the flag
    // of the first. Example: for A;B with a table row for A, A is marked routed, only B gets
    // AddHostRoute, and the answer is true even if B's route fails.
    for (const uint32_t address : addresses) {
        const auto at = std::lower_bound(sorted.begin(), sorted.end(), address);
        // Without a VPN interface (the proxy mode) nothing is routed here: a route "through"
        // interface 0 would be put on the default interface as on-link and cut the address
        // off, and the answer 0 is what sends the connection through the proxy.
        if (routed[static_cast<size_t>(at - sorted.begin())] ||
            (ifIndex != 0 && routes_.AddHostRoute(address, nextHop, ifIndex) == 0))
            success = true;
    }
    if (success && hooks_.broadcast)
        hooks_.broadcast();
    return success;
}

bool DestinationService::AddDest(int kind, const std::string& name,
                                 const std::string& addressList) {
    return AddDestWith(kind, name, addressList, Durability::kFlushed);
}

// On success the log gets level 1 plus kind, so 1 for game and 2 for voice, and a balloon is
// shown. A failure is logged only in a VPN mode, because with interface 0 an address not already
// in the table always fails.
bool DestinationService::AddDestWith(int kind, const std::string& name,
                                     const std::string& addressList, Durability durability) {
    const bool success = AddDestServer(kind, name, addressList, durability);
    if (success) {
        const std::string text = dest_texts::kAccelerated + name + ":" + addressList;
        if (hooks_.postLog)
            hooks_.postLog(1 + kind, text);
        if (hooks_.balloon)
            hooks_.balloon(text, kDestinationBalloonSeconds);
    } else if (hooks_.vpnMode && hooks_.vpnMode()) {
        WriteLog(LogLevel::Error, dest_texts::kAddDestError + addressList);
    }
    return success;
}

// The log level is 1 plus the kind of the last deleted line. The emptiness check runs even when
// nothing was deleted, so deleting an unknown name from an empty register still disconnects.
bool DestinationService::DelDest(const std::string& name, bool disconnectWhenEmpty) {
    const std::optional<int> kind = register_.DeleteName(name);
    if (kind) {
        if (hooks_.broadcast)
            hooks_.broadcast();
        if (hooks_.postLog)
            hooks_.postLog(1 + *kind, dest_texts::kStoppedOne + name);
    }
    if (disconnectWhenEmpty && register_.Count() == 0 && hooks_.disconnect)
        hooks_.disconnect();
    return kind.has_value();
}

// When the register had no destination section, nothing is broadcast or logged.
bool DestinationService::DelAllDests() {
    if (!register_.EraseAll())
        return false;
    if (hooks_.broadcast)
        hooks_.broadcast();
    if (hooks_.postLog)
        hooks_.postLog(0, dest_texts::kStoppedAll);
    return true;
}

bool DestinationService::EraseDestKind(int kind) {
    register_.EraseKind(kind);
    return true;
}

bool DestinationService::IsDestRegistered(int kind, const std::string& name) const {
    return register_.IsRegistered(kind, name);
}

size_t DestinationService::CountDests() const {
    return register_.Count();
}

// The empty answer while disconnected becomes the monitor's wanted list, so its next pass deletes
// every deletable route on the interface.
std::vector<RegisteredDestination> DestinationService::LoadDests() const {
    if (!connected_)
        return {};
    return register_.Load();
}

std::vector<uint32_t> DestinationService::RegisteredAddresses() const {
    std::vector<uint32_t> addresses;
    for (const RegisteredDestination& entry : LoadDests()) addresses.push_back(entry.address);
    return addresses;
}

std::vector<DestinationRow> DestinationService::Rows() const {
    return GroupByName(LoadDests());
}

// A repeated report of an accepted address answers 0 without touching the register. A failed
// registration is not remembered, so a later report of it tries again. The write is deferred,
// leaving the flush to the monitor.
uint32_t DestinationService::AddressReported(uint32_t address, const std::string& gameName) {
    if (accepted_.count(address) != 0)
        return 0;
    if (!AddDestWith(kGameDestinations, gameName, netctl::IPToStr(address), Durability::kDeferred))
        return 0;
    accepted_.insert(address);
    return 1;
}

// Lines whose text does not decode are skipped. Each decoded address is registered as a game
// destination with a flushed write, one AddDest per line.
void DestinationService::AddTestDests() {
    for (const std::string& line : profile::SectionLines(settingsFile_, "TestAddr")) {
        std::string name, text;
        SplitNameValue(line, name, text);
        const std::optional<uint32_t> address = wire::DecodeAddress(text);
        if (address)
            AddDest(kGameDestinations, name, netctl::IPToStr(*address));
    }
}

}  // namespace vx::app
