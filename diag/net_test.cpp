/*
 * Runs a step-by-step socket self-test and exports its report. RunNetTest creates an IPv4 TCP
 * socket, resolves the host and, only when lookup yields a nonzero address, connects and performs
 * a zero-length send. Each step appends fixed text lines, and failures carry socket-layer error
 * numbers from SocketErrorFromErrno or LookupError. ExportNetTest joins the lines and writes them
 * through WriteFileAtomically into the log folder.
 */
#include "diag/net_test.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/error_text.h"
#include "platform/core/file_lock.h"
#include "platform/core/paths.h"

namespace vx {
namespace {

constexpr const char* kRule = "===================================";

// The resolver's failures in the socket layer's numbering of name lookups.
ErrorCode LookupError(int status) {
    switch (status) {
        case EAI_NONAME:
            return kWsaHostNotFound;
        case EAI_AGAIN:
            return 11002;  // temporary failure: no name server answered
#ifdef EAI_NODATA
        case EAI_NODATA:
            return 11004;  // the name exists without an address
#endif
        // EAI_SYSTEM defers to errno; every resolver code not listed maps to kWsaNoRecovery.
        case EAI_SYSTEM:
            return SocketErrorFromErrno(errno);
        default:
            return kWsaNoRecovery;
    }
}

std::string Line(const char* prefix, ErrorCode code) {
    // Line("Function gethostbyname Error: ", 11002) gives "Function gethostbyname Error: 11002".
    return std::string(prefix) + std::to_string(code);
}

}  // namespace

std::vector<std::string> RunNetTest(const std::string& host, uint16_t port) {
    std::vector<std::string> lines{"Start Net Test", kRule, "Test Function socket"};
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // If socket creation fails, the test ends at once with the rule and the finished line.
    if (fd < 0) {
        lines.push_back(Line("Function socket Error: ", SocketErrorFromErrno(errno)));
        lines.push_back(kRule);
        lines.push_back("Net Test Finished");
        return lines;
    }
    lines.push_back("Function socket Success");

    // The lines keep the name gethostbyname, while the lookup itself goes through getaddrinfo
    // restricted to IPv4 stream addresses.
    lines.push_back("Test Function gethostbyname");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    uint32_t address = 0;
    int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    // A status of 0 with no result passes 0 to LookupError, which reports kWsaNoRecovery.
    if (status != 0 || found == nullptr) {
        lines.push_back(Line("Function gethostbyname Error: ", LookupError(status)));
    } else {
        lines.push_back("Function gethostbyname Success");
        // Only the first result's address is used.
        address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    }
    if (found != nullptr)
        freeaddrinfo(found);

    if (address != 0) {
        lines.push_back("Test Function connect");
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = address;
        int connected;
        // connect is attempted again whenever a signal interrupts it.
        do {
            connected = connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
        } while (connected != 0 && errno == EINTR);
        if (connected != 0) {
            lines.push_back(Line("Function connect Error: ", SocketErrorFromErrno(errno)));
        } else {
            lines.push_back("Function connect Success");
            lines.push_back("Test Function send");
            // A zero-length send exercises the send path without transmitting data, and
            // MSG_NOSIGNAL prevents SIGPIPE on a closed connection.
            if (send(fd, "", 0, MSG_NOSIGNAL) >= 0)
                lines.push_back("Function send Success");
            else
                lines.push_back(Line("Function send Error: ", SocketErrorFromErrno(errno)));
        }
    }
    close(fd);
    lines.push_back(kRule);
    lines.push_back("Net Test Finished");
    return lines;
}

bool ExportNetTest(const std::vector<std::string>& lines, const std::string& logFolder,
                   std::string& error) {
    // On failure, the error text pairs the folder with errno's description.
    if (!paths::EnsureFolder(logFolder)) {
        error = logFolder + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    // The name is appended directly, so logFolder must end in '/'.
    std::string path = logFolder + kNetTestExportName;
    if (!WriteFileAtomically(path, text)) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace vx
