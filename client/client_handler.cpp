/*
 * Keeps one TCP connection to the server on a Qt socket, builds the client's requests (login, file
 * requests, traffic and node reports) and hands each received packet to the handler registered for
 * its command. A packet goes out at once only when the connection stands and no sign-in is
 * pending; otherwise it waits in a queue that is flushed by a successful login reply or by a
 * single-shot deadline timer. Results reach the listening window as posted messages, and heap
 * payloads meant for a missing window are taken back here. Downloads are written straight to a
 * file under the data folder, and a file that cannot be written is still counted down so the
 * pending-file count reaches zero.
 */
#include "client/client_handler.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "client/data_files.h"
#include "platform/core/error_text.h"
#include "platform/core/file_lock.h"
#include "platform/core/paths.h"
#include "route/log.h"

namespace vx::client {

// The open download: written packet by packet straight from the receive buffer.
class TClientHandler::DownloadFile {
public:
    // The file is truncated and created with mode 0644; when open fails fd_ stays negative, ok()
    // reports false, and OnFileBegin drops the download before any Append.
    explicit DownloadFile(const std::string& path) {
        // O_NOFOLLOW: a link planted under the download's name must not redirect the write.
        fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    ~DownloadFile() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    int64_t size() const { return written_; }
    // written_ grows only after a complete write, so after a failure size() holds the bytes of
    // earlier packets only, which OnFileData takes as the count already dropped.
    bool Append(const uint8_t* data, size_t size) {
        if (!WriteAll(fd_, data, size))
            return false;
        written_ += static_cast<int64_t>(size);
        return true;
    }

private:
    int fd_ = -1;
    int64_t written_ = 0;
};

namespace {

// The socket component's error, in the numbering the listening window compares with.
ErrorCode SocketErrorCode(QAbstractSocket::SocketError error) {
    // Any error not listed here reaches the window as kWsaEnetdown.
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            return kWsaEconnrefused;
        case QAbstractSocket::HostNotFoundError:
            return kWsaHostNotFound;
        case QAbstractSocket::SocketTimeoutError:
            return kWsaEtimedout;
        case QAbstractSocket::SocketAccessError:
            return kWsaEacces;
        case QAbstractSocket::SocketResourceError:
            return kWsaEnobufs;
        case QAbstractSocket::NetworkError:
            return kWsaEconnreset;
        case QAbstractSocket::DatagramTooLargeError:
            return kWsaEmsgsize;
        case QAbstractSocket::AddressInUseError:
            return kWsaEaddrinuse;
        case QAbstractSocket::SocketAddressNotAvailableError:
            return kWsaEaddrnotavail;
        case QAbstractSocket::UnsupportedSocketOperationError:
            return kWsaEopnotsupp;
        default:
            return kWsaEnetdown;
    }
}

// Counts of one report direction outside 0..30 MiB are not traffic of one interval.
int64_t ReportableBytes(uint64_t value) {
    // A value equal to kTrafficReportLimit is kept; anything above becomes 0, so the other
    // direction can still be reported alone, and SendTrafficReport sends nothing when both are 0.
    return value <= static_cast<uint64_t>(kTrafficReportLimit) ? static_cast<int64_t>(value) : 0;
}

}  // namespace

// random_ is seeded once from std::random_device and is used only for the filler bytes of
// SaveLogin.
TClientHandler::TClientHandler(std::string programFolder)
    : folder_(std::move(programFolder)), random_(std::random_device{}()) {
    const auto places = paths::PlacesFor(folder_);
    settingsFolder_ = places.settings;
    dataFolder_ = places.data;
    // Only the installed layout creates its folders with mode 0700; other layouts use the folders
    // as they are.
    if (places.layout == paths::Layout::kInstalled) {
        // The user's own folders: nobody else reads the remembered login or the node list.
        paths::EnsureFolder(settingsFolder_, 0700);
        paths::EnsureFolder(dataFolder_, 0700);
    }
    serverList_ = LoadServerList(dataFolder_);
    // wire::ReceivePackets, called on readyRead with *this, dispatches each complete packet by its
    // command to these handlers.
    SetMethod(kCmdLogin, [this](wire::TPacketMessage& m) { OnLoginReply(m); });
    SetMethod(kCmdFileBegin, [this](wire::TPacketMessage& m) { OnFileBegin(m); });
    SetMethod(kCmdFileData, [this](wire::TPacketMessage& m) { OnFileData(m); });

    // wasConnected_ is true between connected and disconnected; OnSocketError uses it to tell a
    // failed connect from a failure on a standing connection.
    QObject::connect(&socket_, &QTcpSocket::connected, &socket_, [this] {
        wasConnected_ = true;
        if (connectHandler_)
            connectHandler_();
    });
    QObject::connect(&socket_, &QTcpSocket::readyRead, &socket_,
                     [this] { wire::ReceivePackets(packetSocket_, receiveBuffer_, *this); });
    QObject::connect(&socket_, &QTcpSocket::errorOccurred, &socket_,
                     [this](QAbstractSocket::SocketError error) { OnSocketError(error); });
    QObject::connect(&socket_, &QTcpSocket::disconnected, &socket_,
                     [this] { wasConnected_ = false; });
    // When the deadline passes, the queue is sent anyway; if the connection is still down, SendNow
    // posts a not-connected error for each queued packet.
    queueDeadline_.setSingleShot(true);
    queueDeadline_.setInterval(kEnsureConnectedWaitMs);
    QObject::connect(&queueDeadline_, &QTimer::timeout, &socket_, [this] { FlushQueue(); });
}

TClientHandler::~TClientHandler() {
    // Signals are cut before the abort, so aborting cannot run the lambdas above against a handler
    // that is being destroyed.
    socket_.disconnect();
    socket_.abort();
}

// A call while a connection exists or is being made is ignored; resetting RecvCount keeps bytes
// left from the last connection out of the new stream.
void TClientHandler::Connect(const std::string& host, uint16_t port) {
    if (socket_.state() != QAbstractSocket::UnconnectedState)
        return;
    host_ = host;
    port_ = port;
    receiveBuffer_.RecvCount = 0;
    socket_.connectToHost(QString::fromStdString(host_), port_);
}

void TClientHandler::Disconnect() {
    if (socket_.state() != QAbstractSocket::UnconnectedState)
        socket_.close();
}

bool TClientHandler::Connected() const {
    return socket_.state() == QAbstractSocket::ConnectedState;
}

void TClientHandler::SetConnectHandler(std::function<void()> procedure) {
    connectHandler_ = std::move(procedure);
}

// Relogin is installed only when no connect procedure was set, so a reconnect signs in with the
// stored credentials; connecting_ stays true until a successful login reply, and meanwhile Send
// queues every packet except the login request.
void TClientHandler::EnsureConnected() {
    if (Connected())
        return;
    if (!connectHandler_)
        connectHandler_ = [this] { Relogin(); };
    connecting_ = true;
    // A socket already looking up or connecting is left alone, so a second connect is not started.
    if (socket_.state() == QAbstractSocket::UnconnectedState) {
        receiveBuffer_.RecvCount = 0;
        socket_.connectToHost(QString::fromStdString(host_), port_);
    }
}

void TClientHandler::Relogin() {
    Login(account_, password_, remember_);
}

// The credentials are stored before anything else, because Relogin, run from the connect
// procedure, reads them back.
void TClientHandler::Login(const std::string& account, const std::string& password, bool remember) {
    account_ = account;
    password_ = password;
    remember_ = remember;
    if (!Connected()) {
        // The connect procedure signs in once the connection stands; a login request queued
        // behind it would sign in a second time.
        EnsureConnected();
        return;
    }
    auto packet = wire::TDataStream::CreatePacket(kCmdLogin);
    packet->WriteString(account);
    packet->WriteString(password);
    packet->WriteInteger(kLoginVersion);
    Send(std::move(packet), true);
}

// pendingFiles_ is set to the number requested, and FinishFile counts it down once per downloaded
// or dropped file; an empty list sends nothing and leaves the count as it was.
void TClientHandler::RequestFiles(const FileList& files) {
    if (files.empty())
        return;
    pendingFiles_ = static_cast<int>(files.size());
    auto packet = wire::TDataStream::CreatePacket(kCmdRequestFiles);
    packet->WriteWord(static_cast<uint16_t>(files.size()));
    for (const auto& file : files) {
        packet->WriteString(file.name);
        packet->WriteWord(file.checksum);
    }
    Send(std::move(packet));
}

void TClientHandler::SendTrafficReport(const TrafficCounters& traffic, int32_t netMode,
                                       uint32_t nodeAddress,
                                       const std::vector<uint32_t>& destinations,
                                       const std::string& gameName,
                                       const std::string& programList) {
    int64_t sent = ReportableBytes(traffic.bytesSent);
    int64_t received = ReportableBytes(traffic.bytesReceived);
    if (sent == 0 && received == 0)
        return;
    auto packet = wire::TDataStream::CreatePacket(kCmdTrafficReport);
    packet->WriteInt64(sent);
    packet->WriteInt64(received);
    packet->WriteInteger(netMode);
    packet->WriteInteger(static_cast<int32_t>(nodeAddress));
    // Three destinations write a count byte of 3 and three integers; a longer list is cut to its
    // first kMaxReportDestinations entries.
    size_t count =
        destinations.size() < kMaxReportDestinations ? destinations.size() : kMaxReportDestinations;
    packet->WriteByte(static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i) packet->WriteInteger(static_cast<int32_t>(destinations[i]));
    packet->WriteString(gameName);
    packet->WriteString(programList);
    Send(std::move(packet));
}

void TClientHandler::SendNodeReport(const std::vector<NodeReportEntry>& nodes) {
    // After the 16-bit count, each node takes eight bytes: address, average delay as a word, then
    // probes and lost as one byte each.
    auto packet = wire::TDataStream::CreatePacket(kCmdNodeReport);
    packet->WriteWord(static_cast<uint16_t>(nodes.size()));
    for (const auto& node : nodes) {
        packet->WriteInteger(static_cast<int32_t>(node.address));
        packet->WriteWord(static_cast<uint16_t>(node.averageDelay));
        packet->WriteByte(static_cast<uint8_t>(node.probes));
        packet->WriteByte(static_cast<uint8_t>(node.lost));
    }
    Send(std::move(packet));
}

void TClientHandler::LoadLogin(std::string& account, std::string& password) const {
    vx::client::LoadLogin(settingsFolder_, account, password);
}

void TClientHandler::SaveLogin(const std::string& account, const std::string& password) {
    // The generator hands SaveLogin bytes from 0 to 254, never 255, drawn from random_.
    std::uniform_int_distribution<int> filler(0, 254);
    vx::client::SaveLogin(settingsFolder_, account, password,
                          [&] { return static_cast<uint8_t>(filler(random_)); });
}

void TClientHandler::Send(std::unique_ptr<wire::TDataStream> packet, bool signIn) {
    // The length field has 16 bits: a longer packet would be cut short on the wire and the
    // server would lose the framing of everything after it.
    if (packet->Size() > wire::kMaxPacketSize) {
        WriteLog(LogLevel::Error, "Packet too long: " + std::to_string(packet->Size()));
        return;
    }
    // Encoding happens before either path, so queued packets are already final and FlushQueue
    // sends them unchanged.
    packet->Encode(true);
    // The login request is the sign-in the others wait for.
    if (Connected() && (signIn || (!connecting_ && queued_.empty()))) {
        SendNow(*packet);
        return;
    }
    // Waiting here for the sign-in would mean running the event loop inside the caller,
    // which may be a form's handler: the request waits in the queue instead.
    EnsureConnected();
    queued_.push_back(std::move(packet));
    // The timer is not restarted by later packets, so the deadline counts from the first packet of
    // a batch.
    if (!queueDeadline_.isActive())
        queueDeadline_.start();
}

void TClientHandler::SendNow(const wire::TDataStream& packet) {
    // A packet sent while the connection is down is dropped, and the window gets a send error for
    // it.
    if (!Connected()) {
        PostToWindow(WM_SOCKET_ERROR, eeSend, kWsaEnotconn);
        return;
    }
    packetSocket_.Send(packet.Memory(), packet.Size());
}

void TClientHandler::FlushQueue() {
    queueDeadline_.stop();
    // The queue is emptied before sending, so a Send made while flushing finds it empty.
    auto waiting = std::move(queued_);
    queued_.clear();
    for (const auto& packet : waiting) SendNow(*packet);
}

void TClientHandler::PostToWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (window_ != nullptr) {
        window_->Post(message, wParam, lParam);
        return;
    }
    // Nobody listens: the payloads are ours to free.
    if (message == WM_LOGIN_REPLY)
        TakeFileList(lParam);
    if (message == WM_FILE_BEGIN)
        TakeFileBegin(lParam);
}

void TClientHandler::OnSocketError(QAbstractSocket::SocketError error) {
    // The peer ending the connection is no error; the state change says enough.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    // HostNotFound counts as a lookup failure; any other error is a connect failure before the
    // socket ever connected and a receive failure after.
    SocketErrorKind kind = eeGeneral;
    if (error == QAbstractSocket::HostNotFoundError) {
        kind = eeLookup;
    } else if (!wasConnected_) {
        kind = eeConnect;
    } else {
        kind = eeReceive;
    }
    PostToWindow(WM_SOCKET_ERROR, kind, static_cast<intptr_t>(SocketErrorCode(error)));
}

void TClientHandler::OnLoginReply(wire::TPacketMessage& message) {
    auto stream = wire::TDataStream::CreateOnMessage(message);
    // All five fields are read in this order whatever the result; a failed login aborts the
    // socket, posts a null file list and leaves connecting_ set, so queued packets wait for the
    // deadline timer.
    uint8_t result = stream.ReadByte();
    wanAddress_ = stream.ReadString();
    ispType_ = stream.ReadByte();
    vpnUser_ = stream.ReadString();
    vpnPassword_ = stream.ReadString();
    FileList* files = nullptr;
    if (result != kLoginOk) {
        socket_.abort();
    } else {
        auto list = std::make_unique<FileList>();
        uint16_t count = stream.ReadWord();
        // Reading stops at the announced count or when the stream runs out, whichever comes first.
        for (uint16_t i = 0; i < count && stream.Remaining() > 0; ++i) {
            FileEntry entry;
            entry.name = stream.ReadString();
            entry.checksum = stream.ReadWord();
            list->push_back(std::move(entry));
        }
        connecting_ = false;
        lastAccount_ = account_;
        lastPassword_ = password_;
        if (remember_)
            SaveLogin(account_, password_);
        // The list's ownership passes with the message through lParam.
        files = list.release();
    }
    PostToWindow(WM_LOGIN_REPLY, result, reinterpret_cast<intptr_t>(files));
    if (result == kLoginOk && !queued_.empty())
        FlushQueue();
}

void TClientHandler::OnFileBegin(wire::TPacketMessage& message) {
    auto stream = wire::TDataStream::CreateOnMessage(message);
    std::string name = stream.ReadString();
    int32_t size = stream.ReadInteger();
    // Any previous download is closed, and the counters for the new file restart.
    fileStream_.reset();
    fileSize_ = size;
    dropping_ = false;
    dropped_ = 0;
    auto path = DownloadPath(dataFolder_, name);
    if (!path) {
        WriteLog(LogLevel::Error, "Refused File Name: " + name);
        // A refused name still counts its data down, so the download ends and FinishFile runs.
        dropping_ = true;
        filePath_.clear();
        return;
    }
    filePath_ = *path;
    fileStream_ = std::make_unique<DownloadFile>(filePath_);
    if (!fileStream_->ok()) {
        WriteLog(LogLevel::Error,
                 "Create File: " + filePath_ + ": " + ErrorText(SetLastErrorFromErrno()));
        fileStream_.reset();
        dropping_ = true;
        return;
    }
    // The record is allocated on the heap and belongs to the window, or to TakeFileBegin when
    // there is none.
    PostToWindow(WM_FILE_BEGIN, 0, reinterpret_cast<intptr_t>(new FileBeginRecord{name, size}));
}

void TClientHandler::OnFileData(wire::TPacketMessage& message) {
    uint32_t length = message.Info->DataLength;
    if (dropping_) {
        // Counted down like a written file, so the download session still ends.
        dropped_ += length;
        if (dropped_ >= fileSize_) {
            dropping_ = false;
            FinishFile();
        }
        return;
    }
    if (!fileStream_) {
        WriteLog(LogLevel::Error, "Lost File Data: " + std::to_string(length));
        return;
    }
    if (!fileStream_->Append(message.Data, length)) {
        WriteLog(LogLevel::Error,
                 "Write File: " + filePath_ + ": " + ErrorText(SetLastErrorFromErrno()));
        // With 800 of 1000 bytes written before a failed write, the remaining 200 are counted as
        // dropped; if the file was already complete, it ends here.
        dropped_ = fileStream_->size();
        fileStream_.reset();
        dropping_ = dropped_ < fileSize_;
        if (!dropping_)
            FinishFile();
        return;
    }
    PostToWindow(WM_FILE_DATA, length, 0);
    // With fileSize_ 1000 and packets of 600 and 400, the file is closed after the second packet,
    // when size() reaches 1000.
    if (fileStream_->size() >= fileSize_) {
        fileStream_.reset();
        FinishFile();
    }
}

void TClientHandler::FinishFile() {
    // WM_FILES_UPDATED is posted once the count drops below 1, so a file arriving beyond the
    // requested number posts it again.
    --pendingFiles_;
    if (pendingFiles_ < 1)
        PostToWindow(WM_FILES_UPDATED, 0, 0);
}

}  // namespace vx::client
