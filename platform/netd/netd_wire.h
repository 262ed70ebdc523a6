#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The messages between the desktop user's processes and the network service
// (vexalon-netd) on its Unix socket. Every message is one frame: a 4-byte big-endian body
// length, then the body: version, kind, and the fields that kind carries, in a fixed
// order. Numbers are 4-byte big-endian; texts are a 2-byte big-endian length and bytes.
namespace vx::netd {

inline constexpr uint8_t kWireVersion = 1;
// Large enough for the longest reply (a full connection list with texts of full length);
// anything longer is not a message of ours.
inline constexpr size_t kMaxBody = 256 * 1024;
inline constexpr size_t kMaxText = 1024;
inline constexpr size_t kMaxConnections = 64;

enum class Kind : uint8_t {
    kDial = 1,
    kHangUp = 2,
    kStatus = 3,
    kList = 4,
    kProjection = 5,
    kAddRoute = 6,
    kDeleteRoute = 7,
    kReply = 0x81,     // the answer to every request
    kProgress = 0x82,  // a dial state, sent on the dial's connection until the dial ends
};

// A routing-table row as the service takes it (addresses in network byte order).
struct RouteFields {
    uint32_t destination = 0;
    uint32_t mask = 0;
    uint32_t nextHop = 0;
    uint32_t ifIndex = 0;
    uint32_t type = 0;
    uint32_t protocol = 0;
    uint32_t metric1 = 0;
    bool operator==(const RouteFields&) const = default;
};

struct ConnectionFields {
    uint32_t handle = 0;
    std::string entry;
    std::string device;
    std::string phonebook;
    bool operator==(const ConnectionFields&) const = default;
};

// One message; only the fields of its kind travel (see FieldsOf in the source).
struct Message {
    Kind kind = Kind::kReply;
    // kDial
    std::string entry;
    std::string node;
    uint32_t port = 0;
    uint32_t strategy = 0;
    std::string user;
    std::string password;
    // kHangUp, kStatus, kProjection, kProgress, kReply
    uint32_t handle = 0;
    // kAddRoute, kDeleteRoute
    RouteFields route;
    // kReply, kProgress
    uint32_t error = 0;
    uint32_t state = 0;
    // kReply
    uint32_t stateError = 0;  // the error a connection's status reports
    std::string text;         // why a request was refused, for people
    std::string device;
    std::string localAddress;
    std::string serverAddress;
    std::vector<ConnectionFields> connections;

    bool operator==(const Message&) const = default;
};

// A whole frame (length prefix included). Texts longer than kMaxText and lists longer than
// kMaxConnections are cut, so what is encoded always decodes.
std::vector<uint8_t> Encode(const Message& message);

struct Decoded {
    bool ok = false;
    Message message;
    std::string error;  // what was wrong with the bytes, when !ok
};

// Decodes one frame body (without the length prefix). Never reads outside [data, data+size).
Decoded DecodeBody(const uint8_t* data, size_t size);

// The body length a 4-byte prefix announces; 0 when it is larger than kMaxBody or zero.
size_t BodyLengthOf(const uint8_t prefix[4]);

// Overwrites the password of a message in memory once it is no longer needed.
void WipeSecrets(Message& message);

}  // namespace vx::netd
