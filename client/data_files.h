#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The login-server client's files in the program's folder: the node catalogue routes.dat,
// the remembered login Login.dat, and the ".$$$" files downloads arrive in. `folder` is
// the program's folder, ending in '/'.
namespace vx::client {

inline constexpr const char* kRoutesFile = "routes.dat";
inline constexpr const char* kRoutesSection = "Routes";
inline constexpr const char* kLoginFile = "Login.dat";
inline constexpr const char* kLocalServer = "127.0.0.1";
inline constexpr size_t kLoginFileSize = 1024;
inline constexpr size_t kLoginStringOffset = 18;

// "127.0.0.1", then the value of every line of the Routes section in file order (the first
// line names the service's own login server).
std::vector<std::string> LoadServerList(const std::string& folder);

struct RouteNode {
    std::string name;
    std::string address;
    int port = 0;  // 0 when the line gives none or no number
};

// The nodes of the Routes section: every line from the second on ("name=address[:port]");
// none when the section has fewer than two lines.
std::vector<RouteNode> LoadNodeList(const std::string& folder);
// The address and port of one node value.
RouteNode ParseNodeValue(const std::string& name, const std::string& value);

// Delivers filler bytes (0..254) for the remembered-login file.
using FillerSource = std::function<uint8_t()>;

// The content of Login.dat: 18 filler bytes, the account and the password as length-
// prefixed strings, filler up to 1024 bytes (longer when the strings reach past that), all
// of it substituted.
std::string BuildLoginFile(const std::string& account, const std::string& password,
                           const FillerSource& filler);
// Writes Login.dat (readable by its owner only, replaced atomically); false on failure,
// which is logged at level Error.
bool SaveLogin(const std::string& folder, const std::string& account, const std::string& password,
               const FillerSource& filler);
// Reads Login.dat; both texts stay empty when the file does not exist.
void LoadLogin(const std::string& folder, std::string& account, std::string& password);
// Parses the content of a Login.dat.
void ParseLoginFile(std::string content, std::string& account, std::string& password);

// The path a download from the server is written to: the name joined to the folder with
// ".$$$" appended. nullopt when the name would leave the folder: empty, absolute, with an
// empty, "." or ".." component, or holding a backslash or a NUL.
std::optional<std::string> DownloadPath(const std::string& folder, const std::string& name);

}  // namespace vx::client
