#include "netctl/resolve_host.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vx::netctl {

uint32_t ResolveHost(const std::string& name) {
    if (name.empty())
        return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &results) != 0 || results == nullptr)
        return 0;
    uint32_t address = reinterpret_cast<sockaddr_in*>(results->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(results);
    return address;
}

}  // namespace vx::netctl
