// Throughput of the receive loop over a stream of mixed packets, against a plain copy of
// the same bytes in the same read sizes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/wire/packet_stream.h"
#include "client/wire/substitution.h"

namespace {

// A fixed seed makes every run build the same stream. Bits 16 and up of the generator choose one
// of four commands; file data bodies are 4000 to 15999 bytes. The last packet may take the stream
// past `total`.
std::string MixedStream(size_t total) {
    std::string stream;
    uint32_t x = 12345;
    while (stream.size() < total) {
        x = x * 1103515245u + 12345u;
        uint16_t command;
        size_t payload;
        switch ((x >> 16) % 4) {
            case 0:
                command = 1001;
                payload = 60 + (x >> 8) % 200;
                break;  // login reply
            case 1:
                command = 1003;
                payload = 16;
                break;  // file begin
            case 2:
                command = 1004;
                payload = 4000 + (x >> 4) % 12000;
                break;  // file data
            default:
                command = 1005;
                payload = 40 + (x >> 12) % 100;
                break;  // report
        }
        auto packet = vx::wire::TDataStream::CreatePacket(command);
        // The body is one byte repeated, the generator's low byte.
        std::string body(payload, static_cast<char>(x));
        packet->Write(body.data(), body.size());
        packet->Encode(true);
        stream.append(packet->Bytes());
    }
    return stream;
}

// Hands out the stream in reads of a fixed size, as a socket's read notifications would.
class MemorySocket : public vx::wire::PacketSocket {
public:
    // Holds only a reference to `data`, so the string must outlive the socket; Stream()'s static
    // string does.
    MemorySocket(const std::string& data, size_t readSize) : data_(data), readSize_(readSize) {}
    bool Done() const { return offset_ >= data_.size(); }
    // Exposes at most readSize more bytes; BytesAvailable and Receive never pass limit_, so each
    // ReceivePackets call sees one read's worth. An 8 MiB stream read in 65536-byte pieces takes
    // at least 128 calls.
    void NextRead() { limit_ = std::min(data_.size(), offset_ + readSize_); }
    int64_t BytesAvailable() override { return static_cast<int64_t>(limit_ - offset_); }
    int64_t Receive(uint8_t* buffer, size_t size) override {
        size_t n = std::min(size, limit_ - offset_);
        std::memcpy(buffer, data_.data() + offset_, n);
        offset_ += n;
        return static_cast<int64_t>(n);
    }
    void Send(const uint8_t*, size_t) override {}

private:
    const std::string& data_;
    size_t readSize_;
    size_t offset_ = 0;
    size_t limit_ = 0;
};

// Reads the fields a client reads; data packets are only looked at, as a file write would.
class ReadingHandler : public vx::wire::PacketHandler {
public:
    ReadingHandler() {
        SetMethod(1001, [this](vx::wire::TPacketMessage& m) {
            auto s = vx::wire::TDataStream::CreateOnMessage(m);
            sum += s.ReadByte() + s.ReadString().size();
        });
        SetMethod(1003, [this](vx::wire::TPacketMessage& m) {
            auto s = vx::wire::TDataStream::CreateOnMessage(m);
            sum += static_cast<uint64_t>(s.ReadInteger());
        });
        // Only the last byte of a data packet is read; these bodies are never shorter than 4000
        // bytes.
        SetMethod(1004,
                  [this](vx::wire::TPacketMessage& m) { sum += m.Data[m.Info->DataLength - 1]; });
        SetMethod(1005, [this](vx::wire::TPacketMessage& m) {
            auto s = vx::wire::TDataStream::CreateOnMessage(m);
            sum += static_cast<uint64_t>(s.ReadInt64());
        });
    }
    // Every handler adds to this sum so the reads cannot be optimized away; it is handed to
    // DoNotOptimize after each pass.
    uint64_t sum = 0;
};

const std::string& Stream() {
    // Built once, on first use before any timing loop, and shared by all benchmarks and arguments.
    static const std::string stream = MixedStream(8u << 20);
    return stream;
}

void BM_ReceivePackets(benchmark::State& state) {
    const std::string& stream = Stream();
    auto buffer = std::make_unique<vx::wire::ReceiveBuffer>();
    ReadingHandler handler;
    for (auto _ : state) {
        MemorySocket socket(stream, static_cast<size_t>(state.range(0)));
        // The buffer is reused across passes, so its count is reset to start each pass in the same
        // state.
        buffer->RecvCount = 0;
        while (!socket.Done()) {
            socket.NextRead();
            vx::wire::ReceivePackets(socket, *buffer, handler);
        }
        benchmark::DoNotOptimize(handler.sum);
    }
    // Each benchmark counts the whole stream per iteration, so the three byte rates compare
    // directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void BM_MemcpyReference(benchmark::State& state) {
    const std::string& stream = Stream();
    auto buffer = std::make_unique<vx::wire::ReceiveBuffer>();
    size_t readSize = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        for (size_t offset = 0; offset < stream.size(); offset += readSize) {
            size_t n = std::min(readSize, stream.size() - offset);
            std::memcpy(buffer->Data.data(), stream.data() + offset, n);
            // Keeps the compiler from dropping copies whose result is never read.
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

// The payload substitution every received byte goes through, alone: the floor under the
// receive loop's cost.
void BM_SubstituteReference(benchmark::State& state) {
    // A private copy, so Substitute works in place without changing the stream the other
    // benchmarks read; each iteration transforms the previous one's output.
    std::string copy = Stream();
    for (auto _ : state) {
        vx::wire::Substitute(reinterpret_cast<uint8_t*>(copy.data()), copy.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * copy.size()));
}

BENCHMARK(BM_SubstituteReference)->Unit(benchmark::kMillisecond);
// 1460 is a typical TCP segment payload on Ethernet; the larger sizes stand for reads that gather
// many segments.
BENCHMARK(BM_ReceivePackets)->Arg(1460)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyReference)->Arg(1460)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
