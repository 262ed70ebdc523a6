#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The registered SOCKS5 proxy as the registration file carries it: a 118-byte record
// (IPv4 socket address of the proxy, user name, password), each byte substituted and the
// whole written as upper-case hexadecimal under key "Proxy" of section "Route".
namespace vx {

inline constexpr size_t kProxyTextField = 51;

struct __attribute__((packed)) ProxyRecord {
    uint16_t family;   // AF_INET, host order as socket addresses hold it
    uint16_t port;     // network order
    uint32_t address;  // network order; 0: no proxy registered
    uint8_t zero[8];
    char userName[kProxyTextField];  // NUL-terminated when shorter than the field
    char password[kProxyTextField];
};
static_assert(sizeof(ProxyRecord) == 118, "the stored record is 118 bytes");

inline constexpr const char* kProxyKey = "Proxy";
inline constexpr uint16_t kDefaultProxyPort = 6808;
// Room of the buffer the stored value is read into, and of the decoded bytes.
inline constexpr size_t kProxyValueBuffer = 1025;

// A zeroed record for an IPv4 proxy; texts are cut to the field size.
ProxyRecord MakeProxyRecord(uint32_t address, uint16_t portNetworkOrder, std::string_view userName,
                            std::string_view password);

// The text of a field up to its NUL, never beyond the field.
std::string FieldText(const char (&field)[kProxyTextField]);

// The stored form: 236 upper-case hexadecimal digits of the substituted record.
std::string EncodeProxyRecord(const ProxyRecord& record);
// Reads digit pairs up to the first character that is not a hexadecimal digit (at most
// kProxyValueBuffer bytes), restores each byte and takes the first 118. A value that holds
// fewer than 118 bytes is damaged and reads as a zero record (no proxy registered).
ProxyRecord DecodeProxyRecord(std::string_view text);

// The substitution of the stored record and its inverse.
uint8_t ProxyWriterByte(uint8_t value);
uint8_t ProxyReaderByte(uint8_t value);

}  // namespace vx
