// vexalon-netd as a process: who it serves, what it refuses, and how it listens. Needs root
// (it makes a group of its own and runs callers as an ordinary user); skips without.
#include <grp.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/netd/netd_channel.h"
#include "platform/ras/ras.h"
#include "tests/support/netd_service.h"
#include "tests/support/temp_env.h"

namespace vx::netd {
namespace {

using namespace std::chrono_literals;

// The baseline dial request; each case in the refusal test changes one field of it, so a refusal
// points at that field alone.
Message ValidDial() {
    Message m;
    m.kind = Kind::kDial;
    m.entry = "VPN";
    m.node = "127.0.0.1";
    m.port = 1194;
    m.strategy = 1;
    m.user = "gamer";
    m.password = "s3cret";
    return m;
}

// A raw connection to `path`, for callers that do not speak the protocol properly.
int RawConnect(const std::string& path) {
    // SOCK_CLOEXEC keeps the descriptor from being inherited by programs started through exec.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address plus a copy limited to one byte less than sun_path leaves a terminating
    // zero, so an overlong path is cut rather than written past the array.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Returns -1 when nothing listens at the path, and callers assert on a non-negative result.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Every test gets its own group, temporary folder, isolated system and a freshly started service
// listening on socket_, and TearDown stops that service again.
class NetdServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here also skips the rest of SetUp, so no group or service is created without
        // root.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root (makes a group, runs callers as another user)";
        ASSERT_TRUE(group_.ok()) << "groupadd failed";
        // Ordinary users must reach the socket inside the test's folders.
        for (const std::string& folder : {dir_.path(), system_.root(), system_.runtimeDir()})
            ::chmod(folder.c_str(), 0755);
        // The phonebook has one entry, named like ValidDial's entry, so a dial is refused only for
        // the field a case changed.
        test::WriteTextFile(phonebook_,
                            "[VPN]\nDeviceType=vpn\nVpnStrategy=1\nPort=1194\nCaFile=ca.crt\n");
        ::setenv("VEXALON_NETD_SOCKET", socket_.c_str(), 1);
        // The service gets the group's name, and the socket test expects the socket file to carry
        // that group's id; Call in this process finds the socket through VEXALON_NETD_SOCKET, set
        // just above.
        netd_ = std::make_unique<test::NetdProcess>(socket_, phonebook_, group_.name());
        // If the service never became ready, its captured output explains why.
        ASSERT_TRUE(netd_->ready()) << netd_->Output();
    }
    void TearDown() override {
        // Resetting the pointer stops the service before the variable that points clients at its
        // socket is removed.
        netd_.reset();
        ::unsetenv("VEXALON_NETD_SOCKET");
    }

    // What an ordinary user with primary group `gid` gets for a list request: 0 served,
    // 1 kept out by the socket's mode, 2 refused by the service, 3 anything else.
    int ListAs(gid_t gid) {
        // The lambda runs as the ordinary test user with `gid` as its primary group, and its
        // return value is what ListAs returns.
        return test::RunAsUser(test::TestUserId(), gid, [] {
            Message list;
            list.kind = Kind::kList;
            auto reply = Call(list, 5s);
            // No reply at all means the client itself failed; EACCES together with the client's
            // text about who may connect is the socket mode refusing the connection.
            if (!reply) {
                return reply.error() == EACCES &&
                               LastCallText().find("only root and members") != std::string::npos
                           ? 1
                           : 3;
            }
            // A reply did come, so the connection got through and the service itself decided.
            if (reply->error == 0)
                return 0;
            return reply->error == EACCES &&
                           reply->text.find("neither root nor a member of group") !=
                               std::string::npos
                       ? 2
                       : 3;
        });
    }

    // Members are built in declaration order, so phonebook_ and socket_ can use dir_ and system_
    // only because they are declared after them.
    test::TestGroup group_;
    test::TempDir dir_;
    test::IsolatedSystem system_;
    // The file name is joined directly onto path(), which therefore has to end in a separator.
    std::string phonebook_ = dir_.path() + "VEXALON.CFG";
    std::string socket_ = system_.runtimeDir() + "netd.sock";
    std::unique_ptr<test::NetdProcess> netd_;
};

// Each case must come back as a completed call carrying the wrong-info error, the reason text, and
// handle 0, rather than as a transport failure.
TEST_F(NetdServiceTest, InjectedOrOutOfRangeDialFieldsAreRefusedWithTheReason) {
    const struct {
        const char* name;
        std::function<void(Message&)> change;
        const char* reason;
    } cases[] = {
        {"option after the address", [](Message& m) { m.node = "1.2.3.4 --up /bin/sh"; },
         "is not a host name or an IP address"},
        {"address that is an option", [](Message& m) { m.node = "--up"; },
         "is not a host name or an IP address"},
        {"empty address", [](Message& m) { m.node = ""; }, "is not a host name"},
        {"port 0", [](Message& m) { m.port = 0; }, "port 0 is not in 1..65535"},
        {"port 70000", [](Message& m) { m.port = 70000; }, "port 70000 is not in 1..65535"},
        {"strategy 0", [](Message& m) { m.strategy = 0; }, "strategy 0 is not 1, 2 or 3"},
        {"strategy 4", [](Message& m) { m.strategy = 4; }, "strategy 4 is not 1, 2 or 3"},
        {"user with a newline", [](Message& m) { m.user = "gamer\n--up /bin/sh"; },
         "user name contains a line break"},
        {"password with a carriage return", [](Message& m) { m.password = "pw\rsignal"; },
         "password contains a line break"},
        {"overlong user", [](Message& m) { m.user = std::string(128, 'u'); },
         "user name is longer than 127 bytes"},
        {"no user", [](Message& m) { m.user = ""; }, "has no user name"},
        {"no entry", [](Message& m) { m.entry = ""; }, "no phonebook entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Message dial = ValidDial();
        c.change(dial);
        // reply.ok() only says a reply arrived; the refusal itself travels in reply->error.
        auto reply = Call(dial, 5s);
        ASSERT_TRUE(reply.ok()) << LastCallText();
        EXPECT_EQ(reply->error, ras::kErrorWrongInfoSpecified);
        EXPECT_NE(reply->text.find(c.reason), std::string::npos) << reply->text;
        // Handle 0 is expected for every refused dial, that is, no connection was handed out.
        EXPECT_EQ(reply->handle, 0u);
    }
    // Nothing was started for any of them.
    Message list;
    list.kind = Kind::kList;
    // After all the refusals the service lists no connections and the record folder is empty, so
    // none of the bad dials started anything.
    auto listed = Call(list, 5s);
    ASSERT_TRUE(listed.ok());
    EXPECT_TRUE(listed->connections.empty());
    EXPECT_TRUE(std::filesystem::is_empty(ras::RecordFolder()));
}

// Membership is judged twice: by the socket file's mode at connect time and by the service, which
// looks the group up again for each connection.
TEST_F(NetdServiceTest, OnlyRootAndMembersOfTheGroupAreServedAndTheGroupIsReadPerConnection) {
    Message list;
    list.kind = Kind::kList;
    // Root is served without being in the group.
    auto asRoot = Call(list, 5s);
    ASSERT_TRUE(asRoot.ok()) << LastCallText();
    EXPECT_EQ(asRoot->error, 0u);

    // A user whose primary group is the service's group gets a normal answer.
    EXPECT_EQ(ListAs(group_.gid()), 0);
    // Another group: the socket's mode keeps it out, with a message, never left waiting.
    const auto start = std::chrono::steady_clock::now();
    // A group that is neither root's nor the service's cannot open the 0660 socket, which ListAs
    // reports as 1.
    EXPECT_EQ(ListAs(65534), 1);
    // Staying under 4s, below the call's 5s limit, shows the refusal came at once rather than from
    // a timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);

    // The group is gone: the socket still carries its number, so its former members get
    // in, and the service refuses them from the next connection on.
    const gid_t former = group_.gid();
    // After Remove the socket file still holds the old group number, so connect succeeds, but the
    // service's fresh lookup no longer finds the group and refuses with its own message, which
    // ListAs reports as 2.
    group_.Remove();
    EXPECT_EQ(ListAs(former), 2);
}

// Each caller connects raw, sends a bad frame or nothing, and must still get a reply of kind
// kReply with EPROTO and the reason.
TEST_F(NetdServiceTest, MalformedOrSilentCallersGetAnAnswerAndTheServiceGoesOn) {
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"version 9", {0, 0, 0, 2, 9, 4}, "unsupported message version 9"},
        {"oversized", {0x7F, 0, 0, 0}, "length no message has"},
        {"unknown kind", {0, 0, 0, 2, 1, 0x55}, "unknown message kind"},
        {"reply as request", {0, 0, 0, 2, 1, 0x82}, "ends early"},
        {"silent", {}, "no answer in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = RawConnect(socket_);
        ASSERT_GE(fd, 0);
        // The silent case sends nothing and waits for the service to give up on it.
        if (!c.bytes.empty()) {
            // MSG_NOSIGNAL turns a peer that has already closed into an error return instead of a
            // SIGPIPE that would end the test process.
            ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(c.bytes.size()));
        }
        Message reply;
        std::string why;
        // The 10s wait leaves room for the service's own limit on the silent caller.
        ASSERT_TRUE(ReadMessage(fd, reply, 10s, why)) << why;
        EXPECT_EQ(reply.kind, Kind::kReply);
        EXPECT_EQ(reply.error, static_cast<uint32_t>(EPROTO));
        EXPECT_NE(reply.text.find(c.reason), std::string::npos) << reply.text;
        ::close(fd);
    }
    Message list;
    list.kind = Kind::kList;
    // The service still serves a normal request after all the bad callers, so none of them stopped
    // it.
    auto after = Call(list, 5s);
    ASSERT_TRUE(after.ok()) << LastCallText();
    EXPECT_EQ(after->error, 0u);
}

// Every case is sent both as an add and as a delete, and both must be refused with EPERM and the
// same reason.
TEST_F(NetdServiceTest, RoutesAreChangedOnlyAsHostRoutesOnItsOwnTunnels) {
    // lo is a real interface that is not one of the service's tunnels.
    const uint32_t lo = if_nametoindex("lo");
    const struct {
        const char* name;
        RouteFields route;
        const char* reason;
    } cases[] = {
        {"host route on lo", {0x0100000A, 0xFFFFFFFF, 0x0100007F, lo, 3, 3, 1}, "not the tunnel"},
        {"network route", {0x0000000A, 0x00FFFFFF, 0x0100007F, lo, 3, 3, 1}, "only host routes"},
        {"no interface", {0x0100000A, 0xFFFFFFFF, 0, 0, 3, 3, 1}, "not the tunnel"},
    };
    for (const auto& c : cases) {
        for (Kind kind : {Kind::kAddRoute, Kind::kDeleteRoute}) {
            SCOPED_TRACE(std::string(c.name) + (kind == Kind::kAddRoute ? " add" : " delete"));
            Message request;
            request.kind = kind;
            request.route = c.route;
            auto reply = Call(request, 5s);
            ASSERT_TRUE(reply.ok()) << LastCallText();
            EXPECT_EQ(reply->error, static_cast<uint32_t>(EPERM));
            EXPECT_NE(reply->text.find(c.reason), std::string::npos) << reply->text;
        }
    }
}

TEST_F(NetdServiceTest, SocketIsForRootAndTheGroupOnlyAndGoesWithTheService) {
    struct stat st {};
    // lstat looks at the socket file itself, not at whatever a link there might point to.
    ASSERT_EQ(::lstat(socket_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Mode 0660 with owner root and the test group is what keeps other groups out at connect time.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, group_.gid());
    // Stop returning 0 means a clean exit, after which the socket file must be gone.
    EXPECT_EQ(netd_->Stop(), 0);
    EXPECT_NE(::lstat(socket_.c_str(), &st), 0);
}

// A process that is not root listens where the client looks for the service; the client must
// refuse to talk to it.
TEST_F(NetdServiceTest, ClientSpeaksOnlyToAServiceRunningAsRoot) {
    // Somebody else's socket where the service's should be.
    const std::string fake = dir_.path() + "fake/netd.sock";
    std::filesystem::create_directories(dir_.path() + "fake");
    ::chmod((dir_.path() + "fake").c_str(), 0777);
    // The pipe makes the parent wait until the impostor is listening; otherwise the call could
    // fail for want of a listener and report a different error.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t impostor = fork();
    if (impostor == 0) {
        // Supplementary groups and the group ids are dropped while still root, because after
        // setresuid the process could no longer change them.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, fake.c_str(), sizeof address.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 4) != 0)
            _exit(2);
        (void)!::write(ready[1], "r", 1);
        // pause keeps the listener alive until the parent kills it after the call.
        pause();
        _exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::setenv("VEXALON_NETD_SOCKET", fake.c_str(), 1);
    Message dial = ValidDial();
    // The impostor accepts but never answers; the client has to refuse on its own, based on who
    // holds the socket.
    auto reply = Call(dial, 5s);
    ::kill(impostor, SIGKILL);
    ::waitpid(impostor, nullptr, 0);
    EXPECT_FALSE(reply.ok());
    // EPERM together with the text about root tells this refusal apart from a timeout or a failed
    // connect.
    EXPECT_EQ(reply.error(), static_cast<ErrorCode>(EPERM));
    EXPECT_NE(LastCallText().find("not held by a service running as root"), std::string::npos)
        << LastCallText();
}

// systemd hands the listening socket over as descriptor 3 with LISTEN_PID and LISTEN_FDS.
TEST(NetdActivationTest, UsesTheSocketSystemdPasses) {
    // The test binds and listens on a socket itself, then passes it to the service as descriptor 3
    // in the forked child.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    test::IsolatedSystem system;
    test::TempDir dir;
    const std::string phonebook = dir.path() + "VEXALON.CFG";
    test::WriteTextFile(phonebook, "[VPN]\nCaFile=ca.crt\n");
    const std::string path = system.runtimeDir() + "activated.sock";
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 4), 0);
    const std::string program = test::BinDir() + "vexalon-netd";
    // LISTEN_PID is set to the child's own pid, which execl keeps, so the service sees that the
    // descriptors were meant for it.
    const pid_t pid = fork();
    if (pid == 0) {
        ::dup2(listening, 3);
        ::setenv("LISTEN_FDS", "1", 1);
        ::setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
        // Given a path too, the passed socket still wins.
        ::execl(program.c_str(), program.c_str(), "--phonebook", phonebook.c_str(), "--socket",
                (dir.path() + "unused.sock").c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails.
        _exit(127);
    }
    ::close(listening);
    ::setenv("VEXALON_NETD_SOCKET", path.c_str(), 1);
    Message list;
    list.kind = Kind::kList;
    // 10s gives the freshly started service time to begin serving the passed socket.
    auto reply = Call(list, 10s);
    ::unsetenv("VEXALON_NETD_SOCKET");
    ::kill(pid, SIGTERM);
    // The service is expected to exit with status 0 when it receives SIGTERM.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(reply.ok()) << LastCallText();
    EXPECT_EQ(reply->error, 0u);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The --socket path was never created, so the passed descriptor was used instead of it.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "unused.sock"));
}

}  // namespace
}  // namespace vx::netd
