// Programs people run, accelerated by vexalon-console through a real SOCKS5 node and on the
// direct path: what they see must be what they see without Vexalon (the same bytes, the
// same failures), and every connection must be reported and counted, whatever the program
// does around its calls. Servers, node and unreachable destinations live in a network
// namespace of the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/integration/routed_process_setup.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_node.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

constexpr const char* kNodeIp = test::kPrivateNodeIp;
constexpr const char* kServerIp = test::kPrivateServerIp;
// No route at all: the kernel says "network unreachable" at once.
constexpr const char* kNoRouteIp = "10.93.9.9";
// A route of type unreachable: "no route to host" at once.
constexpr const char* kUnreachableIp = "10.93.8.9";
// Behind an interface whose far end drops everything: a connect is never answered.
constexpr const char* kSilentIp = "10.93.7.9";

bool Installed(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Whether `program` is installed; a missing one fails the test, whose set-up installs it.
bool Required(const std::string& program) {
    if (Installed(program))
        return true;
    ADD_FAILURE() << program << " is not installed";
    return false;
}

// What a page server has counted from now on: the console's closing line for a run names
// the bytes that crossed the server's socket (the program's bytes sent are the server's in).
class TrafficSince {
public:
    explicit TrafficSince(const test::PageServer& server)
        : server_(server), in_(server.bytesIn()), out_(server.bytesOut()) {}
    std::string TotalsLine(int destinations) const {
        return "vexalon: destinations " + std::to_string(destinations) + ", bytes sent " +
               std::to_string(server_.bytesIn() - in_) + ", bytes received " +
               std::to_string(server_.bytesOut() - out_) + "\n";
    }

private:
    const test::PageServer& server_;
    uint64_t in_, out_;
};

class RoutedClientsTest : public ::testing::Test {
protected:
    struct Outcome {
        int exitCode;
        std::string out;  // the program's standard output
        std::string err;  // the console's lines and the program's errors
    };
    enum class Mode { kBare, kDirect, kNode };
    static const char* Name(Mode mode) {
        return mode == Mode::kBare ? "without Vexalon"
                                   : (mode == Mode::kDirect ? "direct" : "through the node");
    }

    void SetUp() override {
        if (!network_.ready())
            GTEST_SKIP() << network_.problem();
        const std::string setup = std::string("ip route add unreachable 10.93.8.0/24") +
                                  " && ip link add vxdrop0 type veth peer name vxdrop1" +
                                  " && ip link set vxdrop0 up && ip link set vxdrop1 up" +
                                  " && ip addr add 10.93.7.1/24 dev vxdrop0" + " && ip neigh add " +
                                  kSilentIp + " lladdr 02:00:00:00:07:09 dev vxdrop0 nud permanent";
        ASSERT_EQ(std::system((setup + " 2>&1").c_str()), 0) << setup;
        node_ = std::make_unique<test::SocksNode>(kNodeIp, "gamer", "s3cret");
        ASSERT_TRUE(node_->ready());
    }

    // Runs `program` as `mode` says, its standard error kept apart in a file, behind
    // `wrapper` (a command that ends by running its arguments) when one is given.
    Outcome Run(Mode mode, const std::vector<std::string>& program,
                const std::vector<std::string>& wrapper = {}) {
        std::vector<std::string> argv = wrapper;
        argv.insert(argv.end(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$RUN_ERR\""});
        if (mode != Mode::kBare)
            argv.push_back(test::BinDir() + "vexalon-console");
        if (mode == Mode::kNode) {
            argv.insert(argv.end(),
                        {"--node", std::string(kNodeIp) + ":" + std::to_string(node_->port()),
                         "--user", "gamer", "--password", "s3cret"});
        }
        if (mode != Mode::kBare)
            argv.push_back("--");
        argv.insert(argv.end(), program.begin(), program.end());
        const std::string errFile = files_.File("run.err");
        test::ChildProcess child(argv, {"RUN_ERR=" + errFile, "RESOLV_CONF=" + resolvConf_}, {},
                                 true);
        const int code = child.Wait(std::chrono::seconds(90));
        if (code == -1)
            child.Kill();
        return {code, child.Output(), test::ReadTextFile(errFile)};
    }

    test::PrivateNetwork network_;
    test::IsolatedSystem system_;
    test::TempDir files_;
    std::unique_ptr<test::SocksNode> node_;
    std::string resolvConf_;
};

// A connect that fails must fail for the program as it would without Vexalon: refused,
// network or host unreachable, or unanswered (a time-out, not a hang and not a refusal),
// where the node's answer stands in for the kernel's.
TEST_F(RoutedClientsTest, AFailedConnectFailsAsItWouldWithoutVexalon) {
    test::GreetingEchoServer server(kServerIp, "");
    const std::string closedPort =
        std::string(kServerIp) + ":" + std::to_string(test::UnusedPort(kServerIp));
    struct Case {
        std::string target;
        const char* without;  // without Vexalon, and on the direct path
        const char* node;     // through the node
    } cases[] = {
        {closedPort, "ConnectionRefusedError ECONNREFUSED", "ConnectionRefusedError ECONNREFUSED"},
        {std::string(kNoRouteIp) + ":80", "OSError ENETUNREACH", "OSError ENETUNREACH"},
        {std::string(kUnreachableIp) + ":80", "OSError EHOSTUNREACH", "OSError EHOSTUNREACH"},
        // Python's own time-out has no error number; the node's silence reads as ETIMEDOUT.
        {std::string(kSilentIp) + ":80", "TimeoutError -", "TimeoutError ETIMEDOUT"},
        // A blocking socket's send time-out bounds its connect, which is then "in progress".
        {std::string(kSilentIp) + ":80/1", "BlockingIOError EINPROGRESS",
         "BlockingIOError EINPROGRESS"},
        {std::string(kServerIp) + ":" + std::to_string(server.port()), "connected", "connected"},
    };
    // A target "host:port/seconds" is connected by a blocking socket with that send time-out.
    const char* program =
        "import errno, socket, struct, sys\n"
        "for target in sys.argv[1:]:\n"
        "    target, _, sendTimeout = target.partition('/')\n"
        "    host, port = target.rsplit(':', 1)\n"
        "    try:\n"
        "        if sendTimeout:\n"
        "            with socket.socket() as s:\n"
        "                s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO,\n"
        "                             struct.pack('ll', int(sendTimeout), 0))\n"
        "                s.connect((host, int(port)))\n"
        "        else:\n"
        "            socket.create_connection((host, int(port)), timeout=8).close()\n"
        "        print('connected')\n"
        "    except OSError as e:\n"
        "        print(type(e).__name__, errno.errorcode.get(e.errno, '-'))\n";
    std::vector<std::string> argv{"python3", "-c", program};
    for (const Case& c : cases) argv.push_back(c.target);

    for (const Mode mode : {Mode::kBare, Mode::kDirect, Mode::kNode}) {
        SCOPED_TRACE(Name(mode));
        const Outcome run = Run(mode, argv);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::string expected;
        for (const Case& c : cases)
            expected += std::string(mode == Mode::kNode ? c.node : c.without) + "\n";
        EXPECT_EQ(run.out, expected) << run.err;
    }
    EXPECT_NE(node_->Log().find("connected to " + std::string(kServerIp)), std::string::npos)
        << node_->Log();
}

// A connect cut short by a signal: wget bounds each connect with an alarm whose handler jumps
// out of it; a Python program's handler raises, and the program closes the socket whose
// connect may still be under way. Neither may leave the program hanging in its close or the rest
// of it unaccelerated: the next page is still reported, tunnelled where there is a node,
// and counted.
TEST_F(RoutedClientsTest, AConnectCutShortByASignalLeavesTheNextOneRouted) {
    test::PageServer server(kServerIp, "the page after the time-out");
    const std::string silent = "http://" + std::string(kSilentIp) + "/";
    const char* python =
        "import signal, socket, sys\n"
        "class Alarm(Exception): pass\n"
        "def expire(*_): raise Alarm()\n"
        "signal.signal(signal.SIGALRM, expire)\n"
        "s = socket.socket()\n"
        "signal.setitimer(signal.ITIMER_REAL, 1)\n"
        "try:\n"
        "    try:\n"
        "        s.connect((sys.argv[1], 80))\n"
        "    finally:\n"
        "        signal.signal(signal.SIGALRM, signal.SIG_IGN)\n"
        "except (Alarm, OSError):\n"
        "    pass\n"
        "s.close()\n"
        "host, port = sys.argv[2].split(':')\n"
        "c = socket.create_connection((host, int(port)), timeout=10)\n"
        "c.sendall(b'GET / HTTP/1.0\\r\\n\\r\\n')\n"
        "reply = b''\n"
        "while chunk := c.recv(4096): reply += chunk\n"
        "open(sys.argv[3], 'wb').write(reply.split(b'\\r\\n\\r\\n', 1)[1])\n";
    const std::string serverAddress = std::string(kServerIp) + ":" + std::to_string(server.port());
    struct Case {
        const char* name;
        std::vector<std::string> argv;  // the page goes to the file named last
        int exitCode;
    } cases[] = {
        {"wget, whose alarm jumps out", {"wget", "-q", "-T", "2", "-t", "1", "-O"}, 4},
        {"Python, whose alarm raises", {"python3", "-c", python, kSilentIp, serverAddress}, 0},
    };
    for (const Case& c : cases) {
        if (!Required(c.argv[0]))
            continue;
        for (const Mode mode : {Mode::kDirect, Mode::kNode}) {
            SCOPED_TRACE(std::string(c.name) + ", " + Name(mode));
            const std::string page = files_.File("page");
            std::remove(page.c_str());
            std::vector<std::string> argv = c.argv;
            argv.push_back(page);
            if (c.argv[0] == "wget")
                argv.insert(argv.end(), {silent, server.url()});
            const int clientsBefore = server.clients();
            const TrafficSince traffic(server);
            const Outcome run = Run(mode, argv);
            EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
            EXPECT_EQ(test::ReadTextFile(page), server.body());
            EXPECT_EQ(server.clients(), clientsBefore + 1);
            EXPECT_NE(run.err.find("vexalon: destination " + std::string(kServerIp) + "\n"),
                      std::string::npos)
                << run.err;
            const std::string totals = traffic.TotalsLine(2);
            EXPECT_NE(run.err.find(totals), std::string::npos) << totals << run.err;
        }
    }
    EXPECT_NE(node_->Log().find("connected to " + serverAddress), std::string::npos)
        << node_->Log();
}

// A download of several megabytes arrives whole, and the counts the console shows are the
// bytes that crossed the server's socket: the request sent, and the reply received once,
// also by a program that peeks at the reply before it reads it (wget).
TEST_F(RoutedClientsTest, ADownloadArrivesWholeAndIsCountedOnce) {
    std::string body(6 * 1024 * 1024, '\0');
    uint32_t state = 12345;
    for (char& c : body) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    test::PageServer server(kServerIp, body);
    const std::string page = files_.File("download");
    struct Case {
        const char* name;
        std::vector<std::string> argv;
    } cases[] = {
        {"curl", {"curl", "-s", "-S", "-m", "60", "-o", page, server.url()}},
        {"wget", {"wget", "-q", "-T", "60", "-t", "1", "-O", page, server.url()}},
    };
    for (const Case& c : cases) {
        if (!Required(c.argv[0]))
            continue;
        for (const Mode mode : {Mode::kDirect, Mode::kNode}) {
            SCOPED_TRACE(std::string(c.name) + ", " + Name(mode));
            std::remove(page.c_str());
            const TrafficSince traffic(server);
            const Outcome run = Run(mode, c.argv);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_TRUE(test::ReadTextFile(page) == body) << "the download differs";
            const std::string totals = traffic.TotalsLine(1);
            EXPECT_NE(run.err.find(totals), std::string::npos) << totals << run.err;
        }
    }
}

// A stream tunnelled through the node names the destination the program connected to as
// its peer, as it does without Vexalon, also on a dual-stack socket that connected to the
// IPv4-mapped address; not the node.
TEST_F(RoutedClientsTest, AStreamNamesItsDestinationAsItsPeer) {
    test::GreetingEchoServer echo(kServerIp, "");
    test::PageServer page(kServerIp, "peer");
    // Copies of the descriptor name the same peer, also once the number they were copied
    // from is closed and taken by another stream, and once another copy is closed.
    const char* python =
        "import fcntl, os, socket, sys\n"
        "host, port, other = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
        "s = socket.create_connection((host, port))\n"
        "print(*s.getpeername())\n"
        "copies = [os.dup(s.fileno()), os.dup2(s.fileno(), 200),\n"
        "          os.dup2(s.fileno(), 250, inheritable=False),\n"
        "          fcntl.fcntl(s.fileno(), fcntl.F_DUPFD_CLOEXEC, 300)]\n"
        "number = s.fileno()\n"
        "s.close()\n"
        "t = socket.socket()\n"
        "if t.fileno() != number:\n"
        "    os.dup2(t.fileno(), number)\n"
        "    t.close()\n"
        "    t = socket.socket(fileno=number)\n"
        "t.connect((host, other))\n"
        "print(*t.getpeername())\n"
        "for fd in copies:\n"
        "    with socket.socket(fileno=fd) as copy:\n"
        "        print(*copy.getpeername())\n"
        "t.close()\n"
        "s = socket.socket(socket.AF_INET6)\n"
        "s.connect(('::ffff:' + host, port))\n"
        "print(*s.getpeername()[:2])\n"
        "s.close()\n";
    const std::string echoPeer = std::string(kServerIp) + " " + std::to_string(echo.port()) + "\n";
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string expected;
    } cases[] = {
        {"Python",
         {"python3", "-c", python, kServerIp, std::to_string(echo.port()),
          std::to_string(page.port())},
         echoPeer + kServerIp + " " + std::to_string(page.port()) + "\n" + echoPeer + echoPeer +
             echoPeer + echoPeer + "::ffff:" + echoPeer},
        {"curl",
         {"curl", "-s", "-S", "-o", "/dev/null", "-w", "%{remote_ip} %{remote_port}\n", page.url()},
         std::string(kServerIp) + " " + std::to_string(page.port()) + "\n"},
    };
    for (const Case& c : cases) {
        for (const Mode mode : {Mode::kBare, Mode::kDirect, Mode::kNode}) {
            SCOPED_TRACE(std::string(c.name) + ", " + Name(mode));
            const Outcome run = Run(mode, c.argv);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.out, c.expected) << run.err;
        }
    }
    EXPECT_NE(node_->Log().find("connected to " + std::string(kServerIp)), std::string::npos)
        << node_->Log();
}

// A name the system's resolver looks up with a name server of the test's own: the lookup
// goes its own way (the name service is never reported, tunnelled or counted), the
// connection to the address it gave is reported, tunnelled and counted.
TEST_F(RoutedClientsTest, ANameIsLookedUpDirectlyAndItsServerReachedAsByAddress) {
    constexpr const char* kNameServerIp = test::kPrivateOtherIp;
    const char* nameServer =
        "import socket, sys\n"
        "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "s.bind((sys.argv[1], 53))\n"
        "name, address = sys.argv[2].encode(), socket.inet_aton(sys.argv[3])\n"
        "print('ready', flush=True)\n"
        "while True:\n"
        "    query, peer = s.recvfrom(512)\n"
        "    labels, i = [], 12\n"
        "    while query[i]:\n"
        "        labels.append(query[i + 1:i + 1 + query[i]])\n"
        "        i += query[i] + 1\n"
        "    question, kind = query[12:i + 5], query[i + 1:i + 3]\n"
        "    asked = b'.'.join(labels).lower()\n"
        "    head = query[:2] + (b'\\x81\\x80' if asked == name else b'\\x81\\x83')\n"
        "    if asked == name and kind == b'\\0\\1':\n"
        "        answer = b'\\xc0\\x0c\\0\\1\\0\\1\\0\\0\\0\\x3c\\0\\4' + address\n"
        "        s.sendto(head + b'\\0\\1\\0\\1\\0\\0\\0\\0' + question + answer, peer)\n"
        "    else:\n"
        "        s.sendto(head + b'\\0\\1\\0\\0\\0\\0\\0\\0' + question, peer)\n";
    test::ChildProcess names({"python3", "-c", nameServer, kNameServerIp, "game.test", kServerIp},
                             {}, {}, true);
    ASSERT_TRUE(test::WaitUntil([&] { return names.Output().find("ready") != std::string::npos; }))
        << names.Output();
    resolvConf_ = files_.File("resolv.conf");
    test::WriteTextFile(resolvConf_, "nameserver " + std::string(kNameServerIp) + "\n");
    // The program and the console see the test's name server in place of the machine's.
    const std::vector<std::string> ownResolver{
        "unshare",
        "--mount",
        "--propagation",
        "private",
        "/bin/sh",
        "-c",
        "mount --bind \"$RESOLV_CONF\" /etc/resolv.conf && exec \"$@\"",
        "sh"};

    test::PageServer server(kServerIp, "found by name");
    const std::string url = "http://game.test:" + std::to_string(server.port()) + "/";
    for (const Mode mode : {Mode::kBare, Mode::kDirect, Mode::kNode}) {
        SCOPED_TRACE(Name(mode));
        const TrafficSince traffic(server);
        const Outcome run = Run(mode, {"curl", "-s", "-S", "-m", "10", url}, ownResolver);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "found by name") << run.err;
        if (mode == Mode::kBare)
            continue;
        const std::string totals = traffic.TotalsLine(1);
        EXPECT_NE(run.err.find("vexalon: destination " + std::string(kServerIp) + "\n"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(totals), std::string::npos) << totals << run.err;
    }
    EXPECT_NE(node_->Log().find("connected to " + std::string(kServerIp)), std::string::npos)
        << node_->Log();
}

// Programs that connect a non-blocking stream and then connect again to learn whether it
// has completed (an idiom of many event loops): the second connect gets the kernel's answer,
// and the stream carries the program's bytes and nothing else.
TEST_F(RoutedClientsTest, AConnectAgainOnAConnectedStreamLeavesItAlone) {
    test::GreetingEchoServer echo(kServerIp, "");
    const char* python =
        "import errno, select, socket, sys\n"
        "address = (sys.argv[1], int(sys.argv[2]))\n"
        "s = socket.socket()\n"
        "s.setblocking(False)\n"
        "s.connect_ex(address)\n"
        "select.select([], [s], [], 5)\n"
        "again = s.connect_ex(address)\n"
        "s.setblocking(True)\n"
        "s.sendall(b'after')\n"
        "print(errno.errorcode.get(again, again), s.recv(64), *s.getpeername())\n";
    const std::string expected =
        "0 b'after' " + std::string(kServerIp) + " " + std::to_string(echo.port()) + "\n";
    for (const Mode mode : {Mode::kBare, Mode::kDirect, Mode::kNode}) {
        SCOPED_TRACE(Name(mode));
        const Outcome run =
            Run(mode, {"python3", "-c", python, kServerIp, std::to_string(echo.port())});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, expected) << run.err;
        if (mode == Mode::kNode) {
            EXPECT_EQ(run.err.find("proxy: failed"), std::string::npos) << run.err;
        }
    }
}

// Many connections at once: 200 threads of one program, and children the program forks and
// that exec another program. Each stream carries its own bytes, and the counts add up.
TEST_F(RoutedClientsTest, ParallelConnectionsOfThreadsAndChildrenAreEachCarriedAndCounted) {
    test::GreetingEchoServer echo(kServerIp, "");
    const std::string port = std::to_string(echo.port());
    // Each connection sends 1000 bytes of its own and expects them back.
    const char* exchange =
        "import socket, sys\n"
        "def exchange(i):\n"
        "    s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=30)\n"
        "    data = (b'%04d' % i) * 250\n"
        "    s.sendall(data)\n"
        "    got = b''\n"
        "    while len(got) < len(data):\n"
        "        piece = s.recv(65536)\n"
        "        if not piece: break\n"
        "        got += piece\n"
        "    s.close()\n"
        "    return got == data\n";
    const std::string threads = std::string(exchange) +
                                "import threading\n"
                                "results = []\n"
                                "workers = [threading.Thread(target=lambda i=i: "
                                "results.append(exchange(i))) for i in range(200)]\n"
                                "for w in workers: w.start()\n"
                                "for w in workers: w.join()\n"
                                "print(results.count(True), 'of', len(workers))\n";
    const std::string children =
        "import os, sys\n"
        "pids = []\n"
        "for i in range(5):\n"
        "    pid = os.fork()\n"
        "    if pid == 0:\n"
        "        os.execvp(sys.executable, [sys.executable, '-c', sys.argv[3] + "
        "'sys.exit(0 if exchange(%d) else 1)' % i] + sys.argv[1:3])\n"
        "    pids.append(pid)\n"
        "codes = [os.waitstatus_to_exitcode(os.waitpid(p, 0)[1]) for p in pids]\n"
        "print(codes.count(0), 'of', len(pids))\n";
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        const char* out;
        int connections;
    } cases[] = {
        {"200 threads", {"python3", "-c", threads, kServerIp, port}, "200 of 200\n", 200},
        {"5 forked children that exec",
         {"python3", "-c", children, kServerIp, port, exchange},
         "5 of 5\n",
         5},
    };
    for (const Case& c : cases) {
        for (const Mode mode : {Mode::kBare, Mode::kDirect, Mode::kNode}) {
            SCOPED_TRACE(std::string(c.name) + ", " + Name(mode));
            const Outcome run = Run(mode, c.argv);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.out, c.out) << run.err;
            if (mode == Mode::kBare)
                continue;
            const std::string bytes = std::to_string(c.connections * 1000);
            const std::string totals =
                "vexalon: destinations 1, bytes sent " + bytes + ", bytes received " + bytes + "\n";
            EXPECT_NE(run.err.find(totals), std::string::npos) << totals << run.err;
        }
    }
}

}  // namespace
}  // namespace vx
