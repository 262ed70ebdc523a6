/*
 * Checks how the client handler stores downloads when a server sends a crafted stream.
 * ScriptedServer listens on a loopback port chosen by the system. On the first bytes any
 * connection sends, it writes back one fixed byte string built from Packet and FileBegin. Run
 * starts that server, builds a TClientHandler over a program folder inside a temporary root,
 * connects, waits for the connection and then requests files. Each test then pumps the event loop
 * and inspects the files written, the messages the RecordingWindow collected and the log.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTcpServer>
#include <QTcpSocket>

#include <string>

#include "client/client_handler.h"
#include "tests/client/log_capture.h"
#include "tests/client/qt_test_support.h"
#include "tests/support/temp_env.h"

namespace vx::client {
namespace {

using test::PumpUntil;

// Builds one encoded packet whose body is just the raw payload bytes, with no length written here.
// An empty payload gives a packet with an empty body, as the empty.dat case sends.
std::string Packet(uint16_t command, const std::string& payload) {
    auto s = wire::TDataStream::CreatePacket(command);
    s->Write(payload.data(), payload.size());
    s->Encode(true);
    return std::string(s->Bytes());
}

// Builds a download announcement: the name as a string, then the size as a 32-bit integer, encoded
// like Packet. The size need not match the data that follows, and the second test relies on that
// mismatch.
std::string FileBegin(const std::string& name, int32_t size) {
    auto s = wire::TDataStream::CreatePacket(kCmdFileBegin);
    s->WriteString(name);
    s->WriteInteger(size);
    s->Encode(true);
    return std::string(s->Bytes());
}

// A server that answers the first request it receives with a fixed series of packets.
class ScriptedServer {
public:
    explicit ScriptedServer(std::string script) : script_(std::move(script)) {
        // Each new connection gets its own readyRead handler. sent_ is shared by all of them, so
        // the script goes out once per server, not once per connection.
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            QTcpSocket* socket = server_.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // Incoming bytes are read and discarded so readyRead can fire again for later
                // data. Only the first read leads to a reply.
                socket->readAll();
                if (!sent_)
                    socket->write(script_.data(), static_cast<qint64>(script_.size()));
                sent_ = true;
            });
        });
        // Port 0 lets the system pick a free port, which port() then reports for Run to connect
        // to.
        server_.listen(QHostAddress::LocalHost, 0);
    }
    uint16_t port() const { return server_.serverPort(); }

private:
    std::string script_;
    QTcpServer server_;
    bool sent_ = false;
};

class ClientDownloadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureQtApplication();
        // Writing a file inside program/ creates the program folder before any handler uses it.
        test::WriteTextFile(root_.path() + "program/placeholder", "");
    }
    std::string File(const std::string& name) const { return programFolder_ + name; }

    void Run(const std::string& script, const FileList& request) {
        // The server is created before Connect so that its port is known.
        server_ = std::make_unique<ScriptedServer>(script);
        // Without the portable marker the program folder would be treated as belonging to the
        // package manager. The marker is written before the handler that is built over that
        // folder.
        test::MarkPortable(programFolder_);
        handler_ = std::make_unique<TClientHandler>(programFolder_);
        handler_->SetWindow(&window_);
        handler_->SetConnectHandler([] {});
        handler_->Connect("127.0.0.1", server_->port());
        // RequestFiles is sent only once the connection stands. The server answers whatever
        // arrives first, so this request is what releases the script.
        ASSERT_TRUE(PumpUntil([&] { return handler_->Connected(); }));
        handler_->RequestFiles(request);
    }

    test::IsolatedSystem system_;
    // The program folder lies inside a folder of the test's own, so a write that escaped
    // it would land where the test can see it.
    test::TempDir root_;
    // root_ is declared before this member and so is already built when root_.path() is read here.
    std::string programFolder_ = root_.path() + "program/";
    test::RecordingWindow window_;
    std::unique_ptr<ScriptedServer> server_;
    std::unique_ptr<TClientHandler> handler_;
};

TEST_F(ClientDownloadsTest, NamesThatLeaveTheFolderAreRefusedAndTheirDataDropped) {
    test::LogCapture log;
    // In order, the script sends: 5 bytes of data with no file open, a name climbing out of the
    // folder with 5 bytes, an absolute name with 3 bytes, an empty file, and a 6-byte file split
    // over two packets.
    std::string script =
        Packet(kCmdFileData, "stray") + FileBegin("../evil", 5) + Packet(kCmdFileData, "hello") +
        FileBegin("/tmp/vexalon-absolute-test", 3) + Packet(kCmdFileData, "abc") +
        FileBegin("empty.dat", 0) + Packet(kCmdFileData, "") + FileBegin("ok.txt", 6) +
        Packet(kCmdFileData, "abc") + Packet(kCmdFileData, "def");
    // Four files are requested, matching the four announcements in the script. The checksums are
    // never compared by this test.
    Run(script,
        {{"../evil", 1}, {"/tmp/vexalon-absolute-test", 2}, {"empty.dat", 3}, {"ok.txt", 4}});
    ASSERT_TRUE(PumpUntil([&] { return window_.Count(WM_FILES_UPDATED) > 0; }));

    // The two data packets for ok.txt are appended in order into one file carrying the .$$$
    // suffix.
    EXPECT_EQ(test::ReadTextFile(File("ok.txt.$$$")),
              "abc"
              "def");
    // A zero-size announcement still creates its file, and the file stays empty.
    EXPECT_EQ(access(File("empty.dat.$$$").c_str(), F_OK), 0);
    EXPECT_EQ(test::ReadTextFile(File("empty.dat.$$$")), "");
    // ../evil would resolve to the root folder as evil.$$$. Its absence shows the refused name
    // wrote nothing beside the program folder.
    EXPECT_NE(access((root_.path() + "evil.$$$").c_str(), F_OK), 0);
    EXPECT_NE(access("/tmp/vexalon-absolute-test.$$$", F_OK), 0);
    ASSERT_EQ(window_.fileBegins.size(), 2u) << "refused files are not announced";
    EXPECT_EQ(window_.fileBegins[0].name, "empty.dat");
    EXPECT_EQ(window_.fileBegins[1].name, "ok.txt");
    // 6 counts only ok.txt: the 5 stray bytes, the 5 for ../evil and the 3 for the absolute name
    // are dropped, and empty.dat adds 0.
    EXPECT_EQ(window_.dataBytes, 6u);

    std::string lines = log.NewLines();
    // The stray data before any announcement is logged with its byte count, 5.
    EXPECT_NE(lines.find("Error: Lost File Data: 5\r\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Error: Refused File Name: ../evil\r\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Error: Refused File Name: /tmp/vexalon-absolute-test\r\n"),
              std::string::npos);
}

// A file announced while another is still open closes that one without counting it, so the
// end of the download is never reported.
TEST_F(ClientDownloadsTest, AnnouncementDuringAFileClosesItUncounted) {
    // a.dat is announced as 10 bytes, but only 5 arrive before b.dat is announced.
    std::string script = FileBegin("a.dat", 10) + Packet(kCmdFileData, "12345") +
                         FileBegin("b.dat", 2) + Packet(kCmdFileData, "xy");
    Run(script, {{"a.dat", 1}, {"b.dat", 2}});
    // 7 is the 5 bytes of a.dat plus the 2 of b.dat.
    ASSERT_TRUE(
        PumpUntil([&] { return window_.fileBegins.size() == 2 && window_.dataBytes == 7; }));
    // Pumps for 200 ms on a condition that never holds, giving any late end-of-download message
    // time to arrive.
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(window_.Count(WM_FILES_UPDATED), 0u);
    // a.dat was closed without being counted, so one of the two requested files stays pending.
    EXPECT_EQ(handler_->PendingFiles(), 1);
    EXPECT_EQ(test::ReadTextFile(File("a.dat.$$$")), "12345");
    EXPECT_EQ(test::ReadTextFile(File("b.dat.$$$")), "xy");
}

}  // namespace
}  // namespace vx::client
