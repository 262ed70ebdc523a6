#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The network self-test: whether this machine's sockets work at all, step by step, in fixed
// lines that support staff can read from an exported log.
namespace vx {

inline constexpr const char* kNetTestExportName = "TestNet.log";

// Creates a TCP socket, resolves `host`, connects to it on `port` (blocking, with the
// system's connect time-out) and sends nothing on the connection. Each step gives its
// fixed lines; an error line ends with the socket layer's error number.
std::vector<std::string> RunNetTest(const std::string& host, uint16_t port = 80);

// Writes `lines` as text to `logFolder` (ending in '/') + kNetTestExportName, replacing the
// file atomically and without following a link planted under its name. On failure returns
// false with the reason in `error`.
bool ExportNetTest(const std::vector<std::string>& lines, const std::string& logFolder,
                   std::string& error);

}  // namespace vx
