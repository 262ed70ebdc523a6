/*
 * Runs the client handler against the real login server, started as a child process on loopback.
 * The tests cover sign-in, remembered logins, downloads, traffic and node reports, and requests
 * made while the connection is closed. SetUp writes an accounts file and two published files,
 * starts the server on port 0 and reads the chosen port from its output. It then builds a
 * TClientHandler over a temporary program folder marked portable. Tests drive the handler through
 * SignIn, pump the event loop, and check both the RecordingWindow's messages and the lines the
 * server prints.
 */
#include "client/client_handler.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "client/data_files.h"
#include "client/wire/checksum.h"
#include "client/wire/compressed_file.h"
#include "platform/core/error_text.h"
#include "platform/core/paths.h"
#include "tests/client/qt_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/noise.h"
#include "tests/support/temp_env.h"

namespace vx::client {
namespace {

using test::Noise;
using test::PumpUntil;
using test::RecordingWindow;

// Returns the address in network byte order, as inet_pton stores it. An unparsable string leaves
// it 0.
uint32_t Address(const std::string& dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted.c_str(), &a);
    return a.s_addr;
}

// The development login server over loopback, with two accounts and two published files,
// and a client handler whose program folder is a fresh temporary folder.
class ClientHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureQtApplication();
        // bob's optional fifth column sets the result his login gets; the rejection test expects
        // it to arrive as kLoginInUse.
        test::WriteTextFile(serverDir_.File("accounts"),
                            "# account password vpn-user vpn-password [result]\n"
                            "alice secret vpn-alice vpn-pass\n"
                            "bob hunter2 vpn-bob vpn-bob-pass 1\n");
        routes_ = "[Routes]\nLogin=127.0.0.1\nShanghai=10.0.0.1:8080\n";
        // The data is incompressible and the server runs with --chunk 4000, so games.dat arrives
        // in many data packets. The download test expects more than 30.
        games_ = Noise(150000, 7);  // incompressible: many data packets
        test::WriteTextFile(serverDir_.File("files/routes.dat"), routes_);
        test::WriteTextFile(serverDir_.File("files/games.dat"), games_);
        server_ =
            test::ChildProcess({test::BinDir() + "vexalon-loginserver", "--port", "0", "--accounts",
                                serverDir_.File("accounts"), "--files", serverDir_.File("files"),
                                "--wan", "203.0.113.7", "--isp", "1", "--chunk", "4000"},
                               {}, {}, true);
        // The server must have printed its listening line before the port can be parsed from it.
        ASSERT_TRUE(test::WaitUntil([&] { return ServerSaid("listening "); }));
        std::string out = server_.Output();
        // find gives the start of "listening ", and adding 10 skips those ten characters to the
        // number. stoi stops at the first non-digit.
        port_ = static_cast<uint16_t>(std::stoi(out.substr(out.find("listening ") + 10)));
        test::MarkPortable(program_.path());
        handler_ = std::make_unique<TClientHandler>(program_.path());
        handler_->SetWindow(&window_);
    }

    bool ServerSaid(const std::string& text) {
        return server_.Output().find(text) != std::string::npos;
    }
    size_t ServerCount(const std::string& text) {
        std::string out = server_.Output();
        size_t n = 0;
        // Each search restarts one past the last hit, so overlapping occurrences are counted as
        // well.
        for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    }

    // What the sign-in window does: connect, and log in once the connection stands (at
    // once when it already does).
    bool SignIn(const std::string& account, const std::string& password, bool remember) {
        // Counting the replies that already exist lets a second SignIn wait for its own reply
        // rather than an earlier one.
        size_t before = window_.loginReplies.size();
        if (handler_->Connected()) {
            handler_->Login(account, password, remember);
        } else {
            // The login is deferred to the connect handler so that it is sent only after the
            // connection stands.
            handler_->SetConnectHandler(
                [=, this] { handler_->Login(account, password, remember); });
            handler_->Connect("127.0.0.1", port_);
        }
        // PumpUntil returns false on timeout, which the callers turn into a failed ASSERT.
        return PumpUntil([&] { return window_.loginReplies.size() > before; });
    }

    test::IsolatedSystem system_;
    test::TempDir serverDir_;
    test::TempDir program_;
    std::string routes_, games_;
    test::ChildProcess server_;
    uint16_t port_ = 0;
    RecordingWindow window_;
    std::unique_ptr<TClientHandler> handler_;
};

TEST_F(ClientHandlerTest, SignInDeliversAccountAndFileList) {
    ASSERT_TRUE(SignIn("alice", "secret", false));
    const auto& reply = window_.loginReplies.back();
    EXPECT_EQ(reply.result, kLoginOk);
    ASSERT_TRUE(reply.hasList);
    // The server's list order is not fixed, so the list received is sorted by name before it is
    // compared with this list, which is already in name order.
    FileList expected{{"games.dat", wire::Checksum(games_.data(), games_.size())},
                      {"routes.dat", wire::Checksum(routes_.data(), routes_.size())}};
    FileList got = reply.files;
    std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.name < b.name; });
    EXPECT_EQ(got, expected);
    EXPECT_EQ(handler_->LastAccount(), "alice");
    EXPECT_EQ(handler_->LastPassword(), "secret");
    EXPECT_EQ(handler_->WanAddress(), "203.0.113.7");
    EXPECT_EQ(handler_->IspType(), 1);
    EXPECT_EQ(handler_->VpnUser(), "vpn-alice");
    EXPECT_EQ(handler_->VpnPassword(), "vpn-pass");
    EXPECT_FALSE(handler_->Connecting());
    EXPECT_TRUE(handler_->Connected());
    // The server logs each login with its result; result=0 here goes with the kLoginOk reply.
    EXPECT_TRUE(ServerSaid("login account=alice version=16777220 result=0"));
    EXPECT_NE(access(program_.File("Login.dat").c_str(), F_OK), 0) << "Remember was off";
}

TEST_F(ClientHandlerTest, NothingPublishedGivesAnEmptyList) {
    // With both published files removed, the files folder is empty; the reply still carries a
    // list, just an empty one.
    ASSERT_EQ(unlink(serverDir_.File("files/routes.dat").c_str()), 0);
    ASSERT_EQ(unlink(serverDir_.File("files/games.dat").c_str()), 0);
    ASSERT_TRUE(SignIn("alice", "secret", false));
    EXPECT_EQ(window_.loginReplies.back().result, kLoginOk);
    EXPECT_TRUE(window_.loginReplies.back().hasList);
    EXPECT_TRUE(window_.loginReplies.back().files.empty());
}

TEST_F(ClientHandlerTest, RejectedSignInClosesAndKeepsTheLastAccount) {
    ASSERT_TRUE(SignIn("alice", "secret", false));
    // Sentinel content that a rejected sign-in with remember on must leave untouched.
    test::WriteTextFile(program_.File("Login.dat"), "untouched");
    // Sent on the connection that is still open from the first sign-in.
    ASSERT_TRUE(SignIn("alice", "wrong", true));
    const auto& reply = window_.loginReplies.back();
    EXPECT_EQ(reply.result, kLoginRejected);
    EXPECT_FALSE(reply.hasList);
    // A refused login keeps the credentials of the last one that succeeded.
    EXPECT_EQ(handler_->LastAccount(), "alice");
    EXPECT_EQ(handler_->LastPassword(), "secret");
    EXPECT_FALSE(handler_->Connected());
    EXPECT_TRUE(PumpUntil([&] { return ServerSaid("closed"); }));
    EXPECT_EQ(test::ReadTextFile(program_.File("Login.dat")), "untouched");

    // bob's password is correct, but his accounts line forces the in-use result. The last account
    // still stays alice, so neither refusal updates it.
    ASSERT_TRUE(SignIn("bob", "hunter2", false));
    EXPECT_EQ(window_.loginReplies.back().result, kLoginInUse);
    EXPECT_EQ(handler_->LastAccount(), "alice");
}

TEST_F(ClientHandlerTest, RememberRewritesTheLoginFile) {
    // A 1024-byte junk file must be replaced whole, since LoadLogin then reads back the new
    // credentials.
    test::WriteTextFile(program_.File("Login.dat"), std::string(1024, 'x'));
    ASSERT_TRUE(SignIn("alice", "secret", true));
    std::string account, password;
    handler_->LoadLogin(account, password);
    EXPECT_EQ(account, "alice");
    EXPECT_EQ(password, "secret");
}

TEST_F(ClientHandlerTest, InstalledProgramRemembersTheLoginInTheUsersOwnFolder) {
    // No marker: the program folder belongs to the package manager.
    ASSERT_EQ(unlink(program_.File(paths::kPortableMarker).c_str()), 0);
    test::TempDir home;
    // The XDG variables point the user's config and data folders into a temporary home. They are
    // unset before the first assertion, so a failing test cannot leave them set for later tests.
    setenv("XDG_CONFIG_HOME", (home.path() + "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "data").c_str(), 1);
    // The handler is rebuilt after the marker is gone and the variables are set, so the new
    // handler is made under the installed layout.
    handler_ = std::make_unique<TClientHandler>(program_.path());
    handler_->SetWindow(&window_);
    const bool signedIn = SignIn("alice", "secret", true);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(signedIn);

    const std::string login = home.path() + "config/vexalon/Login.dat";
    // The login file must be owner read/write only and its folder owner-only, and nothing may be
    // written in the program folder.
    struct stat st {};
    ASSERT_EQ(stat(login.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((home.path() + "config/vexalon").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(access(program_.File("Login.dat").c_str(), F_OK), 0);
    std::string account, password;
    handler_->LoadLogin(account, password);
    EXPECT_EQ(account, "alice");
    EXPECT_EQ(password, "secret");
}

TEST_F(ClientHandlerTest, DownloadsRequestedFilesWhole) {
    ASSERT_TRUE(SignIn("alice", "secret", false));
    FileList offered = window_.loginReplies.back().files;
    // Requests exactly what was offered, so both files are pending until the download completes.
    handler_->RequestFiles(offered);
    EXPECT_EQ(handler_->PendingFiles(), 2);
    ASSERT_TRUE(PumpUntil([&] { return window_.Count(WM_FILES_UPDATED) > 0; }));
    EXPECT_EQ(window_.Count(WM_FILES_UPDATED), 1u);
    ASSERT_EQ(window_.fileBegins.size(), 2u);
    size_t announced = 0;
    for (const auto& entry : offered) {
        // Each download lands compressed as name.$$$. It is unpacked beside itself, and the
        // unpacked file is checked against the server's checksum.
        std::string download = program_.File(entry.name + ".$$$");
        std::string packed = test::ReadTextFile(download);
        announced += packed.size();
        ASSERT_TRUE(wire::DecompressFile(download, program_.File(entry.name))) << entry.name;
        EXPECT_EQ(wire::FileChecksum(program_.File(entry.name)), entry.checksum) << entry.name;
    }
    // The data messages add up to the compressed sizes, not the unpacked ones.
    EXPECT_EQ(window_.dataBytes, announced);
    EXPECT_GT(window_.Count(WM_FILE_DATA), 30u) << "games.dat arrives in many packets";
    EXPECT_EQ(test::ReadTextFile(program_.File("routes.dat")), routes_);

    handler_->RequestFiles({});
    EXPECT_EQ(handler_->PendingFiles(), 0) << "an empty list sends nothing";
}

TEST_F(ClientHandlerTest, TrafficReportLimitsAndDestinations) {
    ASSERT_TRUE(SignIn("alice", "secret", false));
    std::vector<uint32_t> destinations;
    std::string first20;
    // 25 destinations are sent; the server's line lists only the first 20, joined by commas.
    for (int i = 1; i <= 25; ++i) {
        std::string dotted = "198.51.100." + std::to_string(i);
        destinations.push_back(Address(dotted));
        if (i <= 20)
            first20 += (i > 1 ? "," : "") + dotted;
    }
    TrafficCounters traffic;
    // Only the first and fourth reports appear in the server output. 31457280 (30 × 1024 × 1024)
    // passes, while one byte more and 2^32 do not, as the count of two traffic lines shows.
    traffic.bytesSent = 31457280;
    handler_->SendTrafficReport(traffic, 2, Address("10.0.0.1"), {}, "", "");
    traffic.bytesSent = 31457281;
    handler_->SendTrafficReport(traffic, 2, Address("10.0.0.1"), {}, "", "");
    traffic.bytesSent = uint64_t{1} << 32;
    traffic.bytesReceived = 0;
    handler_->SendTrafficReport(traffic, 2, Address("10.0.0.1"), {}, "", "");
    traffic.bytesSent = 0;
    traffic.bytesReceived = 5;
    handler_->SendTrafficReport(traffic, 101, Address("10.0.0.2"), destinations, "Game", "a;b");
    // Waits for the last report's line before counting the traffic lines.
    ASSERT_TRUE(PumpUntil([&] { return ServerSaid("received=5 "); }));
    EXPECT_EQ(ServerCount("traffic "), 2u) << server_.Output();
    EXPECT_TRUE(ServerSaid(
        "traffic sent=31457280 received=0 mode=2 node=10.0.0.1 destinations=0 game= programs=\n"));
    EXPECT_TRUE(ServerSaid("traffic sent=0 received=5 mode=101 node=10.0.0.2 destinations=20 " +
                           first20 + " game=Game programs=a;b\n"))
        << server_.Output();
}

TEST_F(ClientHandlerTest, NodeReportSendsCountsAsBytes) {
    ASSERT_TRUE(SignIn("alice", "secret", false));
    // Counts go out as bytes. The third field of 300 prints as 44 (300 − 256), while the second
    // field's 10000 prints whole.
    handler_->SendNodeReport(
        {{Address("10.0.0.1"), 35, 4, 1}, {Address("10.0.0.2"), 10000, 300, 0}});
    handler_->SendNodeReport({});
    // The empty report is sent after the full one; seeing count=0 is used as the sign that the
    // full report has been printed.
    ASSERT_TRUE(PumpUntil([&] { return ServerSaid("nodes count=0"); }));
    EXPECT_TRUE(ServerSaid("nodes count=2 10.0.0.1/35/4/1 10.0.0.2/10000/44/0\n"));
}

// True when an event posted before `call` was handled inside it: a request must never run
// the event loop under its caller, which may be a form's handler.
bool RanEventsInside(const std::function<void()>& call) {
    // A zero-delay timer runs only when the event loop does, so handled turns true inside call
    // only if call pumps events.
    bool handled = false;
    QTimer::singleShot(0, [&] { handled = true; });
    call();
    bool inside = handled;
    // Pumping afterwards lets the timer fire before its captured local goes out of scope.
    PumpUntil([&] { return handled; });
    return inside;
}

// After the sign-in window has gone, a request on a closed connection first signs in again
// with the stored credentials; the request waits for that sign-in without blocking.
TEST_F(ClientHandlerTest, RequestOnAClosedConnectionLogsInFirst) {
    ASSERT_TRUE(SignIn("alice", "secret", false));
    // Clearing the connect handler stands for the sign-in window having gone. The handler must
    // then sign in again by itself.
    handler_->SetConnectHandler({});
    handler_->Disconnect();
    ASSERT_TRUE(PumpUntil([&] { return ServerSaid("closed"); }));
    // Logins so far, used later to show that exactly one more follows.
    size_t logins = ServerCount("login account=alice");
    EXPECT_FALSE(handler_->Connected());

    TrafficCounters traffic;
    traffic.bytesSent = 100;
    size_t queuedAtOnce = 0;
    EXPECT_FALSE(RanEventsInside([&] {
        handler_->SendTrafficReport(traffic, 1, 0, {}, "", "");
        // The queue is read inside the call, before any event runs, so it reflects the state at
        // once.
        queuedAtOnce = handler_->QueuedRequests();
    }));
    // Waiting for the sign-in, not sent on the closed connection. (By now the sign-in may
    // already have completed and taken it, so the queue is looked at inside the call only.)
    EXPECT_EQ(queuedAtOnce, 1u);
    // A second request made while the sign-in is still pending must not start another login.
    traffic.bytesSent = 200;
    handler_->SendTrafficReport(traffic, 1, 0, {}, "", "");
    ASSERT_TRUE(PumpUntil([&] { return ServerSaid("traffic sent=200"); }));
    std::string out = server_.Output();
    size_t relogin = out.rfind("login account=alice version=16777220 result=0");
    EXPECT_EQ(ServerCount("login account=alice"), logins + 1) << "one sign-in, not one per request";
    // rfind picks the latest login, which must come before the first report.
    EXPECT_LT(relogin, out.find("traffic sent=100"));
    EXPECT_LT(out.find("traffic sent=100"), out.find("traffic sent=200")) << "order kept";
    EXPECT_EQ(handler_->QueuedRequests(), 0u);
    EXPECT_TRUE(handler_->HasConnectHandler()) << "Relogin stays installed";
}

// A sign-in that is refused leaves the queued request waiting; it still goes out when the
// wait ends, on the connection the refusal closed, and fails through the notification.
TEST_F(ClientHandlerTest, QueuedRequestFailsWhenTheSignInIsRefused) {
    // With the wrong password the server refuses and closes, leaving the handler disconnected.
    ASSERT_TRUE(SignIn("alice", "wrong", false));
    ASSERT_FALSE(handler_->Connected());
    handler_->SetConnectHandler({});
    size_t before = window_.Count(WM_SOCKET_ERROR);
    TrafficCounters traffic;
    traffic.bytesSent = 300;
    handler_->SendTrafficReport(traffic, 1, 0, {}, "", "");
    // The queued request causes a second alice login, which is refused again.
    ASSERT_TRUE(PumpUntil([&] { return ServerCount("login account=alice") == 2; }));
    // The request is still waiting while that sign-in is in progress.
    EXPECT_EQ(handler_->QueuedRequests(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return window_.Count(WM_SOCKET_ERROR) > before; }));
    // When the wait ends, the request is sent on the closed connection. It fails with eeSend and
    // the not-connected code and never reaches the server.
    EXPECT_EQ(window_.messages.back().wParam, eeSend);
    EXPECT_EQ(window_.messages.back().lParam, static_cast<intptr_t>(kWsaEnotconn));
    EXPECT_FALSE(ServerSaid("traffic sent=300"));
    EXPECT_EQ(handler_->QueuedRequests(), 0u);
}

TEST_F(ClientHandlerTest, SocketErrorsAreNotified) {
    handler_->Connect("127.0.0.1", 1);  // nothing listens on port 1
    ASSERT_TRUE(PumpUntil([&] { return window_.Count(WM_SOCKET_ERROR) > 0; }));
    // wParam carries the failing step and lParam the socket error code.
    EXPECT_EQ(window_.messages.back().wParam, eeConnect);
    EXPECT_EQ(window_.messages.back().lParam, static_cast<intptr_t>(kWsaEconnrefused));

    // A login that cannot connect returns at once and fails through the notification; a
    // request behind it waits for the sign-in, is still made and fails the same way.
    size_t before = window_.Count(WM_SOCKET_ERROR);
    EXPECT_FALSE(RanEventsInside([&] { handler_->Login("alice", "secret", false); }));
    // Login starts a new connection attempt and returns while it is still connecting.
    EXPECT_TRUE(handler_->Connecting());
    ASSERT_TRUE(PumpUntil([&] { return window_.Count(WM_SOCKET_ERROR) > before; }));
    EXPECT_EQ(window_.messages.back().wParam, eeConnect);
    // Made after the connect failure was reported, this request is queued to wait for a sign-in.
    handler_->SendNodeReport({});
    EXPECT_EQ(handler_->QueuedRequests(), 1u);
    // Returns the outcome of the first eeSend error found among all messages posted so far.
    auto sendFailed = [&] {
        for (const auto& m : window_.messages)
            if (m.message == WM_SOCKET_ERROR && m.wParam == eeSend)
                return m.lParam == static_cast<intptr_t>(kWsaEnotconn);
        return false;
    };
    EXPECT_TRUE(PumpUntil(sendFailed));
    EXPECT_EQ(handler_->QueuedRequests(), 0u);
}

}  // namespace
}  // namespace vx::client
