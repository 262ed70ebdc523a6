#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/result.h"

// A phonebook file is an ini file; each section is an entry. Keys of an entry:
//   DeviceType         "vpn" (for people reading the file; every entry is a VPN)
//   VpnStrategy        1 UDP only, 2 UDP then TCP, 3 TCP only (passes NAT and firewalls);
//                      the connection control writes it before each dial
//   Port               the node's OpenVPN port (1194)
//   CaFile             the certificate authority of the nodes (relative to the phonebook)
//   ServerName         the name the node's certificate must carry (optional)
//   Cipher             the data channel ciphers, ':'-separated (optional)
//   ServerPollTimeout  seconds to wait for an answer per transport (10)
//   DialTimeout        seconds until a dial that has not connected gives up (60)
//   Program            the OpenVPN executable (/usr/sbin/openvpn)
namespace vx::ras {

struct PhonebookEntry {
    int strategy = 1;
    uint16_t port = 1194;
    std::string caFile;  // full path
    std::string serverName;
    std::string cipher;
    uint32_t serverPollTimeout = 10;
    uint32_t dialTimeout = 60;
    std::string program;
};

// kErrorCannotOpenPhonebook when the file cannot be read, kErrorCannotFindPhonebookEntry
// without the entry, 625 when a key holds a value that cannot be used.
Result<PhonebookEntry> ReadPhonebookEntry(const std::string& phonebookFile,
                                          const std::string& entryName);

// Whether text can be passed as the node's address: a host name or an IPv4/IPv6 address.
bool IsValidPhoneNumber(const std::string& text);

// Where the client's pieces go for one connection.
struct ClientPlaces {
    std::string device;  // tun interface name
    std::string managementSocket;
    std::string logFile;
};

// The OpenVPN client's command line for dialling `phoneNumber` with `entry`.
std::vector<std::string> ClientArguments(const PhonebookEntry& entry,
                                         const std::string& phoneNumber,
                                         const ClientPlaces& places);

}  // namespace vx::ras
