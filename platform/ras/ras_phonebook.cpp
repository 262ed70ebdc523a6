/*
 * Reads one entry of a phonebook ini file into a PhonebookEntry with range-checked values, checks
 * the characters of a node address, and builds the OpenVPN client command line. The entry from
 * ReadPhonebookEntry, together with the address and the per-connection ClientPlaces, feeds
 * ClientArguments. Relative CA paths are resolved against the phonebook's own folder.
 */
#include "platform/ras/ras_phonebook.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "platform/settings/profile.h"
#include "platform/ras/ras.h"

namespace vx::ras {

namespace {

// 625 matches the dial-up text "invalid information in the phone book file".
constexpr ErrorCode kErrorPhonebookInvalid = 625;

// Keeps the trailing slash. For example, "/etc/vx/book.pbk" gives "/etc/vx/", and a bare
// "book.pbk" gives "./".
std::string FolderOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1);
}

bool InRange(int value, int low, int high) {
    return value >= low && value <= high;
}

}  // namespace

Result<PhonebookEntry> ReadPhonebookEntry(const std::string& phonebookFile,
                                          const std::string& entryName) {
    using R = Result<PhonebookEntry>;
    // An empty path or an unreadable file fails with 621 before any section is read.
    if (phonebookFile.empty() || access(phonebookFile.c_str(), R_OK) != 0)
        return R::Fail(kErrorCannotOpenPhonebook);
    bool found = false;
    // Section names are compared to entryName byte by byte, ignoring ASCII case. The loop goes
    // through every section even after a match.
    for (const auto& name : profile::SectionNames(phonebookFile)) {
        if (name.size() != entryName.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(name[i])) ==
                   std::tolower(static_cast<unsigned char>(entryName[i]));
        found = found || same;
    }
    // An empty entryName always fails with 623.
    if (entryName.empty() || !found)
        return R::Fail(kErrorCannotFindPhonebookEntry);

    PhonebookEntry entry;
    // A missing key takes the default shown here. Each value is then checked, so Port=0 or
    // DialTimeout=7200 gives 625.
    entry.strategy = profile::ReadInt(phonebookFile, entryName, "VpnStrategy", 1);
    const int port = profile::ReadInt(phonebookFile, entryName, "Port", 1194);
    const int poll = profile::ReadInt(phonebookFile, entryName, "ServerPollTimeout", 10);
    const int dial = profile::ReadInt(phonebookFile, entryName, "DialTimeout", 60);
    if (!InRange(entry.strategy, 1, 3) || !InRange(port, 1, 65535) || !InRange(poll, 1, 3600) ||
        !InRange(dial, 1, 3600))
        return R::Fail(kErrorPhonebookInvalid);
    // The narrowing casts come after the range checks, so no value is truncated.
    entry.port = static_cast<uint16_t>(port);
    entry.serverPollTimeout = static_cast<uint32_t>(poll);
    entry.dialTimeout = static_cast<uint32_t>(dial);

    // CaFile is required; an empty value gives 625.
    const std::string ca = profile::ReadString(phonebookFile, entryName, "CaFile", "", 4096);
    if (ca.empty())
        return R::Fail(kErrorPhonebookInvalid);
    // A relative CaFile is joined to the phonebook's folder. For example, ca.crt next to
    // /etc/vx/book.pbk becomes /etc/vx/ca.crt.
    entry.caFile = ca.front() == '/' ? ca : FolderOf(phonebookFile) + ca;
    entry.serverName = profile::ReadString(phonebookFile, entryName, "ServerName", "", 256);
    entry.cipher = profile::ReadString(phonebookFile, entryName, "Cipher", "", 256);
    entry.program =
        profile::ReadString(phonebookFile, entryName, "Program", "/usr/sbin/openvpn", 4096);
    return entry;
}

bool IsValidPhoneNumber(const std::string& text) {
    // Allows at most 253 characters, and no leading '-', so the address cannot be read as a client
    // option. Only letters, digits, '.', '-' and ':' pass, so "fe80::1%eth0" is refused because of
    // the '%'.
    if (text.empty() || text.size() > 253 || text.front() == '-')
        return false;
    for (unsigned char c : text)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != ':')
            return false;
    return true;
}

std::vector<std::string> ClientArguments(const PhonebookEntry& entry,
                                         const std::string& phoneNumber,
                                         const ClientPlaces& places) {
    const std::string port = std::to_string(entry.port);
    std::vector<std::string> args = {entry.program, "--client",   "--nobind", "--dev",
                                     places.device, "--dev-type", "tun"};
    // The order of the --remote options is the order in which transports are tried: strategy 1
    // gives UDP only, 2 gives UDP then TCP, and 3 gives TCP only.
    if (entry.strategy == 1 || entry.strategy == 2)
        args.insert(args.end(), {"--remote", phoneNumber, port, "udp"});
    if (entry.strategy == 2 || entry.strategy == 3)
        args.insert(args.end(), {"--remote", phoneNumber, port, "tcp-client"});
    // --remote-cert-tls server makes the client accept only a peer whose certificate is marked for
    // server use.
    args.insert(args.end(), {"--ca", entry.caFile, "--remote-cert-tls", "server"});
    if (!entry.serverName.empty())
        args.insert(args.end(), {"--verify-x509-name", entry.serverName, "name"});
    if (!entry.cipher.empty())
        args.insert(args.end(), {"--data-ciphers", entry.cipher});
    // Credentials are asked for on the management channel, never read from a file; a
    // refused login ends the client instead of asking again.
    args.insert(args.end(), {"--auth-user-pass", "--auth-retry", "none", "--management",
                             places.managementSocket, "unix", "--management-hold",
                             "--management-query-passwords"});
    // The program adds the routes it wants itself; each transport is tried once.
    args.insert(args.end(),
                {"--route-nopull", "--connect-retry-max", "1", "--server-poll-timeout",
                 std::to_string(entry.serverPollTimeout), "--connect-timeout",
                 std::to_string(entry.serverPollTimeout), "--log", places.logFile, "--verb", "3"});
    return args;
}

}  // namespace vx::ras
