#include "netctl/addresses.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/core/error_text.h"
#include "platform/net/iphelper_tables.h"

namespace vx::netctl {

namespace {

std::mutex gSocketsMutex;
unsigned gSocketsStarted = 0;

}  // namespace

Status StartSockets() {
    // There is no library to load; what can fail is the kernel refusing this process IPv4
    // sockets (no IPv4 in the kernel, a sandbox, descriptors exhausted).
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Status::Fail(SocketErrorFromErrno(errno));
    close(fd);
    std::lock_guard lock(gSocketsMutex);
    ++gSocketsStarted;
    return {};
}

Status StopSockets() {
    std::lock_guard lock(gSocketsMutex);
    if (gSocketsStarted == 0)
        return Status::Fail(kWsaNotinitialised);
    --gSocketsStarted;
    return {};
}

std::string IPToStr(IPv4Address address) {
    char text[INET_ADDRSTRLEN];
    in_addr value{address};
    inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

IPv4Address StrToIP(std::string_view text) {
    // The text goes to the C library as a C string; an embedded zero would cut it short
    // and let "1.2.3.4<NUL>junk" pass as an address.
    if (text.find('\0') != std::string_view::npos)
        return INADDR_NONE;
    return inet_addr(std::string(text).c_str());
}

bool SameAddress(IPv4Address a, IPv4Address b) {
    return a == b;
}

void ListInterfaces(InterfaceList& list) {
    auto table = iphelper::GetIfTable();
    if (!table)
        return;
    for (const auto& row : *table) list.push_back(InterfaceItem{row.name, row.index});
}

namespace {

// With several addresses on one interface, the last row of the sorted table wins.
IPv4Address AddressOf(const std::vector<iphelper::AddressRow>& table, uint32_t ifIndex) {
    IPv4Address result = 0;
    for (const auto& row : table)
        if (row.index == ifIndex)
            result = row.address;
    return result;
}

}  // namespace

IPv4Address IfIndexToAddress(uint32_t ifIndex) {
    auto table = iphelper::GetIpAddrTable();
    return table ? AddressOf(*table, ifIndex) : 0;
}

uint32_t IfIndexByAddress(std::string_view address) {
    InterfaceList list;
    ListInterfaces(list);
    // One reading of the address table serves every interface; an unreadable table leaves
    // every interface without an address, as a failed reading does for each on its own.
    auto table = iphelper::GetIpAddrTable();
    std::vector<iphelper::AddressRow> rows =
        table ? std::move(table).value() : std::vector<iphelper::AddressRow>{};
    for (const auto& item : list)
        if (IPToStr(AddressOf(rows, item.index)) == address)
            return item.index;
    return 0;
}

void GetInterfaceTraffic(uint32_t ifIndex, TrafficCounters& counters) {
    auto table = iphelper::GetIfTable();
    if (!table)
        return;
    for (const auto& row : *table) {
        if (row.index != ifIndex)
            continue;
        counters.linkSpeed = row.speed;
        counters.bytesSent = row.outOctets;
        counters.bytesReceived = row.inOctets;
    }
}

}  // namespace vx::netctl
