// bench_provider_compare: whole-run comparison of the provider's costs on this machine.
//  1. Data path: bench_datapath bare, under the socket layer in a process that is not
//     routed, and in a routed one (posting its byte counts to a main window); ratios of the
//     per-call times.
//  2. Tunnelled connects: connect_loop through one microsocks node, routed through the
//     provider (main window answers 0, proxy registered) and under proxychains4; the ratio
//     of connects per second. Beside them a routed connect without a proxy, a direct one
//     and the question each routed connect asks the main window (send_message_loop), so
//     that what a routed connect adds beyond its question shows.
// Everything runs in a system and runtime folder of its own, and in a network namespace of
// its own (root), where peer and node have addresses outside 127.0.0.0/8: loopback
// destinations are never reported or tunnelled.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/paths.h"
#include "route/proxy.h"
#include "route/route_registration.h"
#include "tests/integration/routed_process_setup.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_node.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace vx;

constexpr const char* kPeerIp = test::kPrivateServerIp;
constexpr const char* kNodeIp = test::kPrivateNodeIp;

std::string BenchDir() {
    return paths::ProgramFolder();
}

std::string Run(const std::vector<std::string>& argv, int* code = nullptr) {
    test::ChildProcess child(argv, {}, {}, true);
    const int rc = child.Wait(std::chrono::minutes(2));
    if (code != nullptr)
        *code = rc;
    const std::string output = child.Output();
    if (rc != 0)
        std::fprintf(stderr, "%s failed (%d): %s\n", argv[0].c_str(), rc, output.c_str());
    return output;
}

double JsonTime(const std::string& json, const std::string& name) {
    const size_t at = json.find("\"name\": \"" + name + "\"");
    if (at == std::string::npos)
        return -1;
    const size_t field = json.find("\"real_time\": ", at);
    if (field == std::string::npos)
        return -1;
    return std::atof(json.c_str() + field + 13);
}

// Discards datagrams so the sender's path stays the same throughout.
class DatagramSink {
public:
    DatagramSink() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = test::LoopbackAddress(kPeerIp, 0);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            char buffer[2048];
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) > 0)
                    recv(fd_, buffer, sizeof buffer, 0);
            }
        });
    }
    ~DatagramSink() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// Greets each client (when given a greeting), then echoes what it reads with blocking calls:
// the peer adds as little as it can to a round trip, and a served client leaves nothing behind.
class EchoPeer {
public:
    explicit EchoPeer(std::string greeting = {}) : greeting_(std::move(greeting)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = test::LoopbackAddress(kPeerIp, 0);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        listen(listener_, 128);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;  // the listener was shut down
                const int on = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                std::thread([this, c] {
                    if (!greeting_.empty())
                        send(c, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
                    char buffer[256];
                    ssize_t n;
                    while ((n = recv(c, buffer, sizeof buffer, 0)) > 0)
                        send(c, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
                    close(c);
                }).detach();
            }
        });
    }
    ~EchoPeer() {
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    uint16_t port() const { return port_; }

private:
    std::string greeting_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

struct DataPathTimes {
    double udp = -1, tcp = -1;
};

DataPathTimes RunDataPath(const std::vector<std::string>& prefix, const std::string& binary) {
    std::vector<std::string> argv = prefix;
    argv.push_back(binary);
    argv.push_back("--benchmark_format=json");
    argv.push_back("--benchmark_min_time=1");
    const std::string json = Run(argv);
    return {JsonTime(json, "BM_UdpSendTo64"), JsonTime(json, "BM_TcpPingPong1")};
}

double Best(const std::vector<double>& v) {
    return v.empty() ? -1 : *std::min_element(v.begin(), v.end());
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main() {
    // The deliverables lie beside the benchmarks' folder unless told otherwise.
    if (std::getenv("VEXALON_BIN_DIR") == nullptr) {
        setenv("VEXALON_BIN_DIR", (BenchDir() + "../bin/").c_str(), 1);
    }
    const bool dataPath = std::getenv("VEXALON_BENCH_SKIP_DATAPATH") == nullptr;
    test::PrivateNetwork network;
    if (!network.ready()) {
        std::fprintf(stderr, "%s\n", network.problem().c_str());
        return 1;
    }
    test::IsolatedSystem system;
    const std::string appDir = system.root() + "app/";
    const std::string gameDir = system.root() + "game/";
    fs::create_directories(appDir);
    fs::create_directories(gameDir);
    fs::copy_file(test::BinDir() + "vxlroute.so", appDir + "vxlroute.so");
    if (!test::InstallRouteProvider(appDir + "vxlroute.so")) {
        std::fprintf(stderr, "cannot install the provider\n");
        return 1;
    }
    for (const char* program : {"bench_datapath", "connect_loop"}) {
        fs::copy_file(BenchDir() + program, gameDir + program);
    }
    CreateRouteImpl(gameDir.c_str());
    const std::string run = test::BinDir() + "vexalon-run";

    // 1. Data path.
    if (dataPath) {
        test::MainWindowStandIn main(1);
        EchoPeer echo;
        DatagramSink sink;
        const std::string peer = std::string(kPeerIp) + ":" + std::to_string(echo.port()) + ":" +
                                 std::to_string(sink.port());
        setenv("VEXALON_BENCH_PEER", peer.c_str(), 1);
        std::vector<double> udp[3], tcp[3];
        for (int round = 0; round < 9; ++round) {
            const DataPathTimes bare = RunDataPath({}, BenchDir() + "bench_datapath");
            const DataPathTimes unrouted = RunDataPath({run}, BenchDir() + "bench_datapath");
            const DataPathTimes routed = RunDataPath({run}, gameDir + "bench_datapath");
            udp[0].push_back(bare.udp), udp[1].push_back(unrouted.udp),
                udp[2].push_back(routed.udp);
            tcp[0].push_back(bare.tcp), tcp[1].push_back(unrouted.tcp),
                tcp[2].push_back(routed.tcp);
        }
        // The machine is shared: the fastest of the interleaved runs is the least disturbed.
        std::printf("data path, ns per call: best (median) of 9 interleaved runs\n");
        std::printf("  %-24s %15s %15s %15s %14s %12s\n", "", "bare", "unrouted", "routed",
                    "unrouted/bare", "routed/bare");
        const char* names[2] = {"UDP sendto 64 bytes", "TCP 1-byte ping-pong"};
        std::vector<double>* series[2] = {udp, tcp};
        for (int k = 0; k < 2; ++k) {
            const std::vector<double>* s = series[k];
            char cells[3][32];
            for (int m = 0; m < 3; ++m)
                std::snprintf(cells[m], sizeof cells[m], "%.0f (%.0f)", Best(s[m]), Median(s[m]));
            std::printf("  %-24s %15s %15s %15s %14.3f %12.3f\n", names[k], cells[0], cells[1],
                        cells[2], Best(s[1]) / Best(s[0]), Best(s[2]) / Best(s[0]));
        }
        std::printf("  main window received %zu byte-count posts\n",
                    main.Events(WM_ROUTE_SENT).size() + main.Events(WM_ROUTE_RECV).size());
    }

    // 2. Tunnelled connects, to a server that speaks first and to one that answers. Each
    // measured run gets a node of its own: microsocks stops relaying after about 1300
    // connections of one process here, whoever the client is.
    for (const bool serverFirst : {true, false}) {
        test::MainWindowStandIn main(0);
        EchoPeer server(serverFirst ? "G" : "");
        const std::string port = std::to_string(server.port());
        const char* countSetting = std::getenv("VEXALON_BENCH_CONNECTS");
        const std::string count = countSetting != nullptr ? countSetting : "300";
        const std::string mode = serverFirst ? "greeting" : "echo";
        const std::string conf = system.root() + "proxychains.conf";
        auto through = [&](bool provider) {
            test::SocksNode node(kNodeIp, "gamer", "letmein");
            if (!node.ready())
                return -1.0;
            if (provider) {
                ProxyConnect(node.ip(), node.port(), node.user(), node.password());
                return std::atof(
                    Run({run, gameDir + "connect_loop", kPeerIp, port, count, mode}).c_str());
            }
            test::WriteTextFile(
                conf,
                "strict_chain\nquiet_mode\ntcp_read_time_out 15000\ntcp_connect_time_out 8000\n"
                "[ProxyList]\nsocks5 " +
                    node.ip() + " " + std::to_string(node.port()) + " " + node.user() + " " +
                    node.password() + "\n");
            return std::atof(Run({"proxychains4", "-q", "-f", conf, BenchDir() + "connect_loop",
                                  kPeerIp, port, count, mode})
                                 .c_str());
        };
        std::vector<double> ours, theirs, direct, reportOnly, question;
        for (int round = 0; round < 5; ++round) {
            ours.push_back(through(true));
            theirs.push_back(through(false));
            // The part of a routed connect that is no tunnel: asking the main window.
            ProxyHangup();
            reportOnly.push_back(std::atof(
                Run({run, gameDir + "connect_loop", kPeerIp, port, count, mode}).c_str()));
            direct.push_back(
                std::atof(Run({BenchDir() + "connect_loop", kPeerIp, port, count, mode}).c_str()));
            question.push_back(std::atof(
                Run({BenchDir() + "send_message_loop", kPeerIp, port, count, mode}).c_str()));
        }
        const double o = Median(ours), t = Median(theirs);
        std::printf("tunnelled connects per second, %s (median of 5 runs of %s)\n",
                    serverFirst ? "server speaks first" : "client speaks first", count.c_str());
        std::printf("  provider %.0f  proxychains4 %.0f  provider/proxychains4 %.3f\n", o, t,
                    o / t);
        std::printf(
            "  for reference: direct %.0f, routed without a proxy (destination reported, then "
            "direct) %.0f\n",
            Median(direct), Median(reportOnly));
        // What a routed connect costs beyond the direct one and the question to the main
        // window, which only the main window's answer time can shorten.
        const double directUs = 1e6 / Median(direct), routedUs = 1e6 / Median(reportOnly);
        std::printf(
            "  per connect: direct %.1f us, question to the main window %.1f us, routed without "
            "a proxy %.1f us = %.3f x (direct + question)\n",
            directUs, Median(question), routedUs, routedUs / (directUs + Median(question)));
    }
    return 0;
}
