/*
 * Reads and writes the client's files in the program folder. The Routes section of routes.dat
 * gives both the server list and the node list. Login.dat holds the remembered account and
 * password in a fixed-size, substituted layout. DownloadPath turns a file name sent by the server
 * into a path inside the folder. BuildLoginFile and ParseLoginFile must agree on the string offset
 * and on the account coming before the password; SaveLogin and LoadLogin only add the file access
 * around them.
 */
#include "client/data_files.h"

#include <cerrno>

#include "client/wire/data_stream.h"
#include "platform/core/file_lock.h"
#include "platform/settings/profile.h"
#include "route/log.h"
#include "route/text_split.h"
#include "route/text_utils.h"

namespace vx::client {
namespace {

std::vector<std::string> RouteLines(const std::string& folder) {
    return profile::SectionLines(folder + kRoutesFile, kRoutesSection);
}

bool IsSafeComponent(const std::string& part) {
    return !part.empty() && part != "." && part != "..";
}

}  // namespace

std::vector<std::string> LoadServerList(const std::string& folder) {
    // The loopback entry always comes first, so a Routes section with n lines gives n + 1 servers,
    // and a section with no lines still gives one.
    std::vector<std::string> servers{kLocalServer};
    std::string name, value;
    for (const auto& line : RouteLines(folder)) {
        SplitNameValue(line, name, value);
        servers.push_back(value);
    }
    return servers;
}

RouteNode ParseNodeValue(const std::string& name, const std::string& value) {
    RouteNode node;
    node.name = name;
    auto colon = value.find(':');
    if (colon == std::string::npos) {
        node.address = value;
        return node;
    }
    node.address = value.substr(0, colon);
    // For "host:8080" the port is 8080, while "host:abc" and "host:70000" both give 0. The address
    // keeps the text before the first colon.
    auto port = StrToIntOpt(value.substr(colon + 1));
    // A port outside the 16-bit range is no more usable than a word.
    node.port = port && *port >= 0 && *port <= 65535 ? *port : 0;
    return node;
}

std::vector<RouteNode> LoadNodeList(const std::string& folder) {
    std::vector<RouteNode> nodes;
    auto lines = RouteLines(folder);
    std::string name, value;
    // Starts at index 1 because the first Routes line is the login server, not a node.
    for (size_t i = 1; i < lines.size(); ++i) {
        SplitNameValue(lines[i], name, value);
        nodes.push_back(ParseNodeValue(name, value));
    }
    return nodes;
}

std::string BuildLoginFile(const std::string& account, const std::string& password,
                           const FillerSource& filler) {
    wire::TDataStream stream;
    // All 1024 bytes are filler at first. The strings are then written over them from offset 18,
    // so the bytes before and after the strings stay filler.
    for (size_t i = 0; i < kLoginFileSize; ++i) stream.WriteByte(filler());
    stream.SetPosition(kLoginStringOffset);
    stream.WriteString(account);
    stream.WriteString(password);
    stream.Encode(false);
    return std::string(stream.Bytes());
}

bool SaveLogin(const std::string& folder, const std::string& account, const std::string& password,
               const FillerSource& filler) {
    std::string path = folder + kLoginFile;
    // The password can be read back from the file: only its owner may read it.
    if (WriteFileAtomically(path, BuildLoginFile(account, password, filler), 0600))
        return true;
    WriteLog(LogLevel::Error,
             "SaveLogin: " + path + ": " + ErrorText(static_cast<ErrorCode>(errno)));
    return false;
}

void ParseLoginFile(std::string content, std::string& account, std::string& password) {
    auto stream = wire::TDataStream::CreateOnBuffer(reinterpret_cast<uint8_t*>(content.data()),
                                                    content.size(), 0);
    // The whole buffer is decoded before seeking, which mirrors BuildLoginFile encoding only after
    // everything has been written.
    stream.Decode(false);
    stream.SetPosition(kLoginStringOffset);
    account = stream.ReadString();
    password = stream.ReadString();
}

void LoadLogin(const std::string& folder, std::string& account, std::string& password) {
    account.clear();
    password.clear();
    std::string content;
    if (!ReadWholeFile(folder + kLoginFile, content))
        return;
    ParseLoginFile(std::move(content), account, password);
}

std::optional<std::string> DownloadPath(const std::string& folder, const std::string& name) {
    if (name.empty() || name.front() == '/')
        return std::nullopt;
    if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    size_t start = 0;
    while (true) {
        auto slash = name.find('/', start);
        // Each part between slashes is checked. "maps/a.dat" yields folder + "maps/a.dat.$$$",
        // while "a//b", "a/" and "../x" fail on an empty or ".." component.
        std::string part =
            name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!IsSafeComponent(part))
            return std::nullopt;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return folder + name + ".$$$";
}

}  // namespace vx::client
