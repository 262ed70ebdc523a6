// The data path a game's sockets take: 64-byte datagrams sent with an explicit destination,
// and a one-byte request and answer over TCP. The same binary is run bare, under the socket
// layer in a process that is not routed, and in a routed one (bench_provider_compare runs
// all three); the peer is named by VEXALON_BENCH_PEER ("ip:tcpPort:udpPort") and runs in a
// process outside the layer.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Peer {
    sockaddr_in tcp{}, udp{};
    bool ok = false;
};

Peer PeerFromEnvironment() {
    Peer peer;
    const char* text = std::getenv("VEXALON_BENCH_PEER");
    if (text == nullptr)
        return peer;
    char ip[64] = {};
    unsigned tcpPort = 0, udpPort = 0;
    if (std::sscanf(text, "%63[^:]:%u:%u", ip, &tcpPort, &udpPort) != 3)
        return peer;
    for (auto* a : {&peer.tcp, &peer.udp}) {
        a->sin_family = AF_INET;
        inet_pton(AF_INET, ip, &a->sin_addr);
    }
    peer.tcp.sin_port = htons(static_cast<uint16_t>(tcpPort));
    peer.udp.sin_port = htons(static_cast<uint16_t>(udpPort));
    peer.ok = true;
    return peer;
}

void BM_UdpSendTo64(benchmark::State& state) {
    const Peer peer = PeerFromEnvironment();
    if (!peer.ok) {
        state.SkipWithError("VEXALON_BENCH_PEER not set");
        return;
    }
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    char payload[64] = {};
    for (auto _ : state) {
        const ssize_t n = sendto(s, payload, sizeof payload, 0,
                                 reinterpret_cast<const sockaddr*>(&peer.udp), sizeof peer.udp);
        benchmark::DoNotOptimize(n);
    }
    close(s);
}
BENCHMARK(BM_UdpSendTo64);

void BM_TcpPingPong1(benchmark::State& state) {
    const Peer peer = PeerFromEnvironment();
    if (!peer.ok) {
        state.SkipWithError("VEXALON_BENCH_PEER not set");
        return;
    }
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(s, reinterpret_cast<const sockaddr*>(&peer.tcp), sizeof peer.tcp) != 0) {
        state.SkipWithError("connect to the echo peer failed");
        return;
    }
    char byte = 'x';
    for (auto _ : state) {
        if (send(s, &byte, 1, 0) != 1 || recv(s, &byte, 1, 0) != 1) {
            state.SkipWithError("echo peer went away");
            break;
        }
    }
    close(s);
}
BENCHMARK(BM_TcpPingPong1);

}  // namespace

BENCHMARK_MAIN();
