/*
 * Serves the client's login protocol for development. Each TCP connection gets a Session that
 * decodes packets and dispatches them by command to login, file request, traffic report and node
 * report handlers. Logins are checked against an accounts file that is read again on every login.
 * Published files are the regular files of one folder, listed with their checksums and sent back
 * compressed in chunks. Every request is written as one line on standard output, and a session is
 * dropped when its socket disconnects.
 */
#include "tools/loginserver/login_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>

#include <QTcpSocket>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "client/client_handler.h"
#include "client/qt_packet_socket.h"
#include "client/wire/checksum.h"
#include "client/wire/compressed_file.h"
#include "client/wire/packet_stream.h"
#include "platform/core/file_lock.h"

namespace vx::devserver {
namespace {

std::string DottedAddress(int32_t value) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr address;
    address.s_addr = static_cast<uint32_t>(value);
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

struct PublishedFile {
    std::string name;
    std::string path;
    uint16_t checksum = 0;
};

// The path is folder plus name with no separator added, so the folder must end with '/'. "." and
// "..", subfolders, and files whose checksum cannot be computed are skipped. A folder that cannot
// be opened gives an empty list.
std::vector<PublishedFile> PublishedFiles(const std::string& folder) {
    std::vector<PublishedFile> files;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return files;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        std::string path = folder + name;
        struct stat info;
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        auto sum = wire::FileChecksum(path);
        if (sum)
            files.push_back({name, path, *sum});
    }
    closedir(dir);
    return files;
}

}  // namespace

void LogLine(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Each line is: name, password, VPN user, VPN password, and an optional result number. Text from
// '#' onward is ignored, and blank lines are skipped. One line with a name but fewer than three
// further fields fails the whole file with an empty map. A repeated name keeps the later line.
std::map<std::string, Account> ReadAccounts(const std::string& file, std::string& error) {
    std::map<std::string, Account> accounts;
    std::ifstream in(file);
    if (!in) {
        error = "cannot read " + file;
        return accounts;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        auto hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream fields(line);
        std::string name;
        Account account;
        if (!(fields >> name))
            continue;
        int result = 0;
        if (!(fields >> account.password >> account.vpnUser >> account.vpnPassword)) {
            error = file + ":" + std::to_string(number) +
                    ": account, password, VPN user and VPN password expected";
            return {};
        }
        if (fields >> result)
            account.result = static_cast<uint8_t>(result);
        accounts[name] = account;
    }
    return accounts;
}

// One client connection: its own receive buffer and the protocol's server side.
class LoginServer::Session : public wire::PacketHandler {
public:
    // The Session is owned by LoginServer::sessions_, which removes it when the socket
    // disconnects, so the readyRead lambda never outlives the Session it points to.
    Session(const Settings& settings, QTcpSocket* socket)
        : settings_(settings),
          socket_(socket),
          packetSocket_(*socket),
          buffer_(new wire::ReceiveBuffer) {
        SetMethod(client::kCmdLogin, [this](wire::TPacketMessage& m) { OnLogin(m); });
        SetMethod(client::kCmdRequestFiles, [this](wire::TPacketMessage& m) { OnRequestFiles(m); });
        SetMethod(client::kCmdTrafficReport,
                  [this](wire::TPacketMessage& m) { OnTrafficReport(m); });
        SetMethod(client::kCmdNodeReport, [this](wire::TPacketMessage& m) { OnNodeReport(m); });
        QObject::connect(socket_, &QTcpSocket::readyRead, socket_,
                         [this] { ReceivePackets(packetSocket_, *buffer_, *this); });
    }
    QTcpSocket* socket() const { return socket_; }

private:
    void SendPacket(wire::TDataStream& packet) {
        packet.Encode(true);
        packetSocket_.Send(packet.Memory(), packet.Size());
    }

    // The accounts file is read again on every login, so edits take effect without a restart. An
    // unknown name or a wrong password gives kLoginRejected. Otherwise the reply carries the
    // result stored for that account.
    void OnLogin(wire::TPacketMessage& message) {
        auto in = wire::TDataStream::CreateOnMessage(message);
        std::string name = in.ReadString();
        std::string password = in.ReadString();
        int32_t version = in.ReadInteger();
        std::string error;
        auto accounts = ReadAccounts(settings_.accountsFile, error);
        auto found = accounts.find(name);
        uint8_t result = client::kLoginRejected;
        Account account;
        if (found != accounts.end() && found->second.password == password) {
            account = found->second;
            result = account.result;
        }
        // Without a configured WAN address, the client's own peer address is sent back as its WAN
        // address.
        std::string wan = settings_.wanAddress.empty()
                              ? socket_->peerAddress().toString().toStdString()
                              : settings_.wanAddress;
        auto reply = wire::TDataStream::CreatePacket(client::kCmdLogin);
        reply->WriteByte(result);
        reply->WriteString(wan);
        reply->WriteByte(settings_.ispType);
        // VPN credentials and the file list are sent only on kLoginOk. Other results carry empty
        // strings and end after them.
        reply->WriteString(result == client::kLoginOk ? account.vpnUser : std::string());
        reply->WriteString(result == client::kLoginOk ? account.vpnPassword : std::string());
        if (result == client::kLoginOk) {
            auto files = PublishedFiles(settings_.filesFolder);
            reply->WriteWord(static_cast<uint16_t>(files.size()));
            for (const auto& file : files) {
                reply->WriteString(file.name);
                reply->WriteWord(file.checksum);
            }
        }
        LogLine("login account=" + name + " version=" + std::to_string(version) +
                " result=" + std::to_string(result));
        SendPacket(*reply);
    }

    // Each requested entry is a name followed by a word, and the word is read but not used. The
    // loop also stops when the packet runs out, so a count larger than the entries sent does not
    // read past the end. Names that are not published are logged but not answered.
    void OnRequestFiles(wire::TPacketMessage& message) {
        auto in = wire::TDataStream::CreateOnMessage(message);
        uint16_t count = in.ReadWord();
        auto published = PublishedFiles(settings_.filesFolder);
        std::string names;
        for (uint16_t i = 0; i < count && in.Remaining() > 0; ++i) {
            std::string name = in.ReadString();
            in.ReadWord();
            names += " " + name;
            for (const auto& file : published) {
                if (file.name == name)
                    SendFile(file);
            }
        }
        LogLine("request files=" + std::to_string(count) + names);
    }

    // Sends a begin packet with the name and compressed size, then data packets until that many
    // bytes have gone. With compressed size 10000 and chunk 4096, the data packets hold 4096, 4096
    // and 1808 bytes. Empty content still sends one empty data packet.
    void SendFile(const PublishedFile& file) {
        std::string content;
        if (!ReadWholeFile(file.path, content))
            return;
        std::string compressed = wire::CompressContent(content);
        auto begin = wire::TDataStream::CreatePacket(client::kCmdFileBegin);
        begin->WriteString(file.name);
        begin->WriteInteger(static_cast<int32_t>(compressed.size()));
        SendPacket(*begin);
        size_t chunk = settings_.chunkSize;
        // A chunk size of zero, or one larger than a packet's payload, falls back to the largest
        // payload.
        if (chunk == 0 || chunk > wire::kMaxPacketSize - wire::kPacketHeaderSize)
            chunk = wire::kMaxPacketSize - wire::kPacketHeaderSize;
        size_t offset = 0;
        do {
            size_t size = compressed.size() - offset < chunk ? compressed.size() - offset : chunk;
            auto data = wire::TDataStream::CreatePacket(client::kCmdFileData);
            data->Write(compressed.data() + offset, size);
            SendPacket(*data);
            offset += size;
        } while (offset < compressed.size());
    }

    // The fields are read in the order the packet carries them: sent, received, mode, node, a
    // count byte with that many addresses, the game, and the programs.
    void OnTrafficReport(wire::TPacketMessage& message) {
        auto in = wire::TDataStream::CreateOnMessage(message);
        int64_t sent = in.ReadInt64();
        int64_t received = in.ReadInt64();
        int32_t mode = in.ReadInteger();
        int32_t node = in.ReadInteger();
        unsigned count = in.ReadByte();
        std::string destinations;
        for (unsigned i = 0; i < count; ++i) {
            destinations += (i ? "," : "") + DottedAddress(in.ReadInteger());
        }
        std::string game = in.ReadString();
        std::string programs = in.ReadString();
        LogLine("traffic sent=" + std::to_string(sent) + " received=" + std::to_string(received) +
                " mode=" + std::to_string(mode) + " node=" + DottedAddress(node) +
                " destinations=" + std::to_string(count) + (count ? " " + destinations : "") +
                " game=" + game + " programs=" + programs);
    }

    // Each entry is logged as address/delay/probes/lost. Entries stop at the count or at the end
    // of the packet, whichever comes first.
    void OnNodeReport(wire::TPacketMessage& message) {
        auto in = wire::TDataStream::CreateOnMessage(message);
        uint16_t count = in.ReadWord();
        std::string line = "nodes count=" + std::to_string(count);
        for (uint16_t i = 0; i < count && in.Remaining() > 0; ++i) {
            std::string address = DottedAddress(in.ReadInteger());
            unsigned delay = in.ReadWord();
            unsigned probes = in.ReadByte();
            unsigned lost = in.ReadByte();
            line += " " + address + "/" + std::to_string(delay) + "/" + std::to_string(probes) +
                    "/" + std::to_string(lost);
        }
        LogLine(line);
    }

    const Settings& settings_;
    QTcpSocket* socket_;
    client::QtPacketSocket packetSocket_;
    std::unique_ptr<wire::ReceiveBuffer> buffer_;
};

LoginServer::LoginServer(Settings settings) : settings_(std::move(settings)) {
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        // Drains every pending connection, because one newConnection signal can stand for several.
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            sessions_.push_back(std::make_unique<Session>(settings_, socket));
            QObject::connect(socket, &QTcpSocket::disconnected, &server_, [this, socket] {
                LogLine("closed");
                for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
                    if ((*it)->socket() == socket) {
                        sessions_.erase(it);
                        break;
                    }
                }
                // The socket is deleted later because this handler runs inside the socket's own
                // disconnected signal. The Session that refers to it has already been erased.
                socket->deleteLater();
            });
        }
    });
}

LoginServer::~LoginServer() = default;

bool LoginServer::Listen(std::string& error) {
    QHostAddress address;
    // The listen address must be a literal IP address. Host names are rejected here.
    if (!address.setAddress(QString::fromStdString(settings_.listenAddress))) {
        error = "not an address: " + settings_.listenAddress;
        return false;
    }
    if (!server_.listen(address, settings_.port)) {
        error = server_.errorString().toStdString();
        return false;
    }
    return true;
}

// Gives the port actually bound, which is the one the system chose when the configured port was 0.
uint16_t LoginServer::Port() const {
    return server_.serverPort();
}

}  // namespace vx::devserver
