#pragma once

#include <QTcpSocket>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "client/client_messages.h"
#include "client/qt_packet_socket.h"
#include "client/wire/packet_stream.h"
#include "route/traffic_counters.h"

namespace vx::client {

// Command codes of the login-server protocol.
inline constexpr uint16_t kCmdLogin = 1001;
inline constexpr uint16_t kCmdRequestFiles = 1002;
inline constexpr uint16_t kCmdFileBegin = 1003;
inline constexpr uint16_t kCmdFileData = 1004;
inline constexpr uint16_t kCmdTrafficReport = 1005;
inline constexpr uint16_t kCmdNodeReport = 1006;

inline constexpr uint16_t kLoginServerPort = 2501;
inline constexpr int32_t kLoginVersion = 16777220;        // 0x01000004, sent with every login
inline constexpr int64_t kTrafficReportLimit = 31457280;  // 30 MiB per report and direction
inline constexpr size_t kMaxReportDestinations = 20;
inline constexpr int kEnsureConnectedWaitMs = 5000;

// Result of the login reply.
inline constexpr uint8_t kLoginOk = 0;
inline constexpr uint8_t kLoginInUse = 1;
inline constexpr uint8_t kLoginRejected = 2;

struct NodeReportEntry {
    uint32_t address = 0;       // network order
    uint32_t averageDelay = 0;  // milliseconds; 10000 for a node not yet measured
    uint32_t probes = 0;
    uint32_t lost = 0;
};

// The program's one client of the login servers: owns the connection, signs in, downloads
// the files the server offers and carries the main window's reports. Every server packet
// becomes a message to the current Window. Runs on the thread of the Qt event loop.
class TClientHandler : public wire::PacketHandler {
public:
    // `programFolder` (ending in '/') holds routes.dat, Login.dat and the downloads in the
    // portable layout; installed, Login.dat lies in the user's settings folder and routes.dat
    // and the downloads in the user's data folder (paths::PlacesFor).
    explicit TClientHandler(std::string programFolder);
    ~TClientHandler() override;
    TClientHandler(const TClientHandler&) = delete;
    TClientHandler& operator=(const TClientHandler&) = delete;

    // Opens the connection unless it is open or opening; completes later.
    void Connect(const std::string& host, uint16_t port);
    void Disconnect();
    bool Connected() const;
    // Runs when a connection is established; an empty procedure clears it.
    void SetConnectHandler(std::function<void()> procedure);
    bool HasConnectHandler() const { return static_cast<bool>(connectHandler_); }

    // When not connected: installs Relogin as the connect procedure if none is set and opens
    // the connection. Returns at once: requests made meanwhile wait in a queue until the
    // sign-in succeeds, and go out when 5 seconds have passed without one.
    void EnsureConnected();
    void Login(const std::string& account, const std::string& password, bool remember);
    // Login with the stored account, password and Remember.
    void Relogin();
    // Asks for the listed files; an empty list sends nothing.
    void RequestFiles(const FileList& files);
    // Reports the traffic since the last report; nothing is sent when neither direction
    // holds a count between 1 and 30 MiB.
    void SendTrafficReport(const TrafficCounters& traffic, int32_t netMode, uint32_t nodeAddress,
                           const std::vector<uint32_t>& destinations, const std::string& gameName,
                           const std::string& programList);
    void SendNodeReport(const std::vector<NodeReportEntry>& nodes);

    void LoadLogin(std::string& account, std::string& password) const;
    void SaveLogin(const std::string& account, const std::string& password);

    MessageReceiver* Window() const { return window_; }
    void SetWindow(MessageReceiver* window) { window_ = window; }

    const std::string& Account() const { return account_; }
    const std::string& Password() const { return password_; }
    bool Remember() const { return remember_; }
    const std::string& LastAccount() const { return lastAccount_; }
    const std::string& LastPassword() const { return lastPassword_; }
    const std::string& WanAddress() const { return wanAddress_; }
    uint8_t IspType() const { return ispType_; }
    const std::string& VpnUser() const { return vpnUser_; }
    const std::string& VpnPassword() const { return vpnPassword_; }
    bool Connecting() const { return connecting_; }
    int PendingFiles() const { return pendingFiles_; }
    // Requests waiting for a sign-in to complete.
    size_t QueuedRequests() const { return queued_.size(); }
    const std::vector<std::string>& ServerList() const { return serverList_; }
    const std::string& ProgramFolder() const { return folder_; }

private:
    class DownloadFile;

    void Send(std::unique_ptr<wire::TDataStream> packet, bool signIn = false);
    void SendNow(const wire::TDataStream& packet);
    // Sends what waited for the sign-in; on a closed connection each request fails through
    // the socket error notification.
    void FlushQueue();
    void PostToWindow(uint32_t message, uintptr_t wParam, intptr_t lParam);
    void OnSocketError(QAbstractSocket::SocketError error);
    void OnLoginReply(wire::TPacketMessage& message);
    void OnFileBegin(wire::TPacketMessage& message);
    void OnFileData(wire::TPacketMessage& message);
    void FinishFile();

    std::string folder_;
    std::string settingsFolder_;
    std::string dataFolder_;
    QTcpSocket socket_;
    QtPacketSocket packetSocket_{socket_};
    std::string host_;
    uint16_t port_ = 0;
    std::function<void()> connectHandler_;
    bool wasConnected_ = false;

    std::string account_, password_;
    bool remember_ = false;
    std::string lastAccount_, lastPassword_;
    std::vector<std::string> serverList_;
    MessageReceiver* window_ = nullptr;
    std::string wanAddress_;
    uint8_t ispType_ = 0;
    std::string vpnUser_, vpnPassword_;
    bool connecting_ = false;
    std::deque<std::unique_ptr<wire::TDataStream>> queued_;
    QTimer queueDeadline_;
    int pendingFiles_ = 0;

    std::string filePath_;
    int64_t fileSize_ = 0;
    std::unique_ptr<DownloadFile> fileStream_;
    // A file whose name was refused: its data is counted and dropped.
    bool dropping_ = false;
    int64_t dropped_ = 0;

    std::mt19937 random_;
    wire::ReceiveBuffer receiveBuffer_;
};

}  // namespace vx::client
