#pragma once

#include <QTcpServer>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A login server for development and tests: signs accounts in from a small file, offers
// the files of one folder and serves them in the compressed download form, and logs the
// reports it receives, one line each, on standard output.
namespace vx::devserver {

struct Account {
    std::string password;
    std::string vpnUser;
    std::string vpnPassword;
    uint8_t result = 0;  // what a correct password is answered with (1: already in use)
};

struct Settings {
    std::string listenAddress = "127.0.0.1";  // a demo in network namespaces may pick another
    uint16_t port = 2501;
    std::string accountsFile;
    std::string filesFolder;  // ending in '/'
    std::string wanAddress;   // empty: the client's own address as the server sees it
    uint8_t ispType = 2;
    size_t chunkSize = 16384;  // payload bytes per data packet
};

// Lines "account password vpn-user vpn-password [result]"; '#' starts a comment.
std::map<std::string, Account> ReadAccounts(const std::string& file, std::string& error);

class LoginServer {
public:
    explicit LoginServer(Settings settings);
    ~LoginServer();
    bool Listen(std::string& error);
    uint16_t Port() const;

private:
    class Session;
    Settings settings_;
    QTcpServer server_;
    std::vector<std::unique_ptr<Session>> sessions_;
};

// Writes one line to standard output at once, so a test reading it sees it immediately.
void LogLine(const std::string& line);

}  // namespace vx::devserver
