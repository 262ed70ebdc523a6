/*
 * Validates dial and route requests before the service acts on them, returning a readable reason
 * or an empty string. Dial fields are checked in a fixed order, so the first failing field decides
 * the message. Route changes are limited to host routes on interfaces in the list the caller
 * supplies.
 */
#include "netd/request_checks.h"

#include <algorithm>

#include "platform/ras/ras_management.h"
#include "platform/ras/ras_phonebook.h"

namespace vx::netd {

namespace {

std::string CheckAccountPart(const std::string& value, const char* what) {
    // Rejects CR or LF first, then embedded NULs, then a length over kMaxCredentialLength; an
    // empty value passes here.
    if (value.find_first_of("\r\n") != std::string::npos)
        return std::string("the account's ") + what + " contains a line break";
    if (value.find('\0') != std::string::npos)
        return std::string("the account's ") + what + " contains a NUL byte";
    if (value.size() > ras::kMaxCredentialLength)
        return std::string("the account's ") + what + " is longer than " +
               std::to_string(ras::kMaxCredentialLength) + " bytes";
    return {};
}

}  // namespace

std::string CheckDial(const Message& request) {
    if (request.entry.empty())
        return "no phonebook entry named";
    if (!ras::IsValidPhoneNumber(request.node))
        return "the node address \"" + request.node.substr(0, 64) +
               "\" is not a host name or an IP address";
    if (request.port < 1 || request.port > 65535)
        return "the port " + std::to_string(request.port) + " is not in 1..65535";
    if (request.strategy < 1 || request.strategy > 3)
        return "the strategy " + std::to_string(request.strategy) + " is not 1, 2 or 3";
    if (auto why = CheckAccountPart(request.user, "user name"); !why.empty())
        return why;
    if (request.user.empty())
        return "the account has no user name";
    // An empty password is accepted; only the user name must be present.
    return CheckAccountPart(request.password, "password");
}

std::string CheckRoute(const RouteFields& route, const std::vector<uint32_t>& ownInterfaces) {
    if (route.mask != 0xFFFFFFFF)
        return "only host routes (mask 255.255.255.255) are changed by the service";
    // An empty ownInterfaces list refuses every route.
    if (std::find(ownInterfaces.begin(), ownInterfaces.end(), route.ifIndex) == ownInterfaces.end())
        return "interface " + std::to_string(route.ifIndex) +
               " is not the tunnel of a connection of the service";
    return {};
}

}  // namespace vx::netd
