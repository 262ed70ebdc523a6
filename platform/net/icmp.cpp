/*
 * Sends one ICMP echo request to an IPv4 address and waits for the matching answer. EchoSocket
 * opens an unprivileged datagram ICMP socket, or a raw one when that is refused; each request
 * carries a sequence number from a counter shared by all calls and, on raw sockets, a per-process
 * identifier. ParseRaw, ParseDatagram or ReadErrorQueue sort each incoming datagram into
 * unrelated, reply or unreachable; only the last two end the wait, and WriteRecord fills the
 * caller's reply buffer from them. Failures return 0 with the code handed to SetLastError.
 */
#include "platform/net/icmp.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "platform/core/error_text.h"

namespace vx::icmp {

namespace {

using Clock = std::chrono::steady_clock;

// Large enough for the largest IPv4 datagram, so the receive buffer never cuts a reply.
constexpr size_t kMaxPacket = 65536;

class EchoSocket {
public:
    EchoSocket() {
        // The kernel delivers to a datagram ICMP socket only replies carrying its own identifier.
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        // Only refusals a raw socket may overcome lead to the second try; any other error leaves
        // fd_ at -1.
        if (fd_ < 0 && (errno == EACCES || errno == EPERM || errno == EPROTONOSUPPORT)) {
            fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            raw_ = fd_ >= 0;
        }
        if (fd_ < 0)
            return;
        const int on = 1;
        // The limited broadcast address is a valid (if unanswered) destination.
        setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
        if (!raw_) {
            // IP_RECVERR queues ICMP errors about our request on the socket's error queue, and
            // IP_RECVTTL attaches each reply's TTL as control data. A raw socket needs neither: it
            // sees error messages and the IP header itself.
            setsockopt(fd_, IPPROTO_IP, IP_RECVERR, &on, sizeof(on));
            setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof(on));
        }
    }
    ~EchoSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    EchoSocket(const EchoSocket&) = delete;
    EchoSocket& operator=(const EchoSocket&) = delete;

    int fd() const { return fd_; }
    bool raw() const { return raw_; }

private:
    int fd_ = -1;
    bool raw_ = false;
};

uint16_t Checksum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    // Sums big-endian 16-bit words; an odd last byte counts as the high half of a word padded with
    // zero.
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2 != 0)
        sum += static_cast<uint32_t>(data[size - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // Carries are folded back into the low 16 bits first. Example: a bare echo request 08 00 00 00
    // 00 00 00 00 sums to 0x0800, the complement is 0xF7FF, and htons makes its stored bytes F7
    // FF, ready to copy into the packet unchanged.
    return htons(static_cast<uint16_t>(~sum));
}

uint16_t NextSequence() {
    // Random start and atomic increment: concurrent calls get different numbers, wrapping from
    // 65535 to 0.
    static std::atomic<uint16_t> sequence{static_cast<uint16_t>(std::random_device{}())};
    return sequence.fetch_add(1);
}

uint16_t RawIdentifier() {
    // Chosen once per process, so every raw request of this process carries the same identifier.
    static const uint16_t id = static_cast<uint16_t>(std::random_device{}());
    return id;
}

// What one received datagram means for the request (id, sequence) in flight.
enum class Verdict { Unrelated, Reply, Unreachable };

struct Received {
    Verdict verdict = Verdict::Unrelated;
    uint32_t from = 0;
    uint32_t status = kStatusSuccess;
    uint8_t ttl = 0;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
};

uint32_t UnreachableStatus(uint8_t type, uint8_t code) {
    if (type == ICMP_TIME_EXCEEDED)
        return kStatusTtlExpired;
    if (type == ICMP_DEST_UNREACH && code == ICMP_NET_UNREACH)
        return kStatusDestNetUnreachable;
    if (type == ICMP_DEST_UNREACH)
        return kStatusDestHostUnreachable;
    return kStatusGeneralFailure;
}

// A raw socket sees every ICMP packet of the host: only the reply to our own request
// counts, and an error message only when it quotes our request.
Received ParseRaw(const uint8_t* packet, size_t size, uint16_t id, uint16_t sequence) {
    Received result;
    if (size < sizeof(iphdr))
        return result;
    const auto* ip = reinterpret_cast<const iphdr*>(packet);
    // ihl counts 32-bit words: 5 means a 20-byte header, 15 the largest, 60 bytes.
    const size_t ipLength = static_cast<size_t>(ip->ihl) * 4;
    // The whole IP header and the 8-byte minimal ICMP header must lie inside the datagram before
    // the header is read.
    if (ipLength < sizeof(iphdr) || size < ipLength + ICMP_MINLEN)
        return result;
    const uint8_t* icmpStart = packet + ipLength;
    const size_t icmpSize = size - ipLength;
    icmphdr header;
    std::memcpy(&header, icmpStart, sizeof(header));
    // from and ttl are set even for unrelated packets; they are used only with a reply or an error
    // verdict.
    result.from = ip->saddr;
    result.ttl = ip->ttl;
    if (header.type == ICMP_ECHOREPLY) {
        // Other programs' echo replies reach a raw socket too, so both identifier and sequence
        // must match.
        if (ntohs(header.un.echo.id) != id || ntohs(header.un.echo.sequence) != sequence)
            return result;
        result.verdict = Verdict::Reply;
        result.data = icmpStart + sizeof(icmphdr);
        result.dataSize = icmpSize - sizeof(icmphdr);
        return result;
    }
    if (header.type != ICMP_DEST_UNREACH && header.type != ICMP_TIME_EXCEEDED)
        return result;
    // The quoted request: its IP header, then at least 8 bytes of its ICMP header.
    const uint8_t* quoted = icmpStart + sizeof(icmphdr);
    const size_t quotedSize = icmpSize - sizeof(icmphdr);
    if (quotedSize < sizeof(iphdr))
        return result;
    const auto* quotedIp = reinterpret_cast<const iphdr*>(quoted);
    const size_t quotedIpLength = static_cast<size_t>(quotedIp->ihl) * 4;
    // Example: a quoted 20-byte IP header needs at least 28 quoted bytes before the original echo
    // header can be read.
    if (quotedIpLength < sizeof(iphdr) || quotedSize < quotedIpLength + sizeof(icmphdr))
        return result;
    icmphdr request;
    std::memcpy(&request, quoted + quotedIpLength, sizeof(request));
    // An error about another packet is unrelated to this request.
    if (request.type != ICMP_ECHO || ntohs(request.un.echo.id) != id ||
        ntohs(request.un.echo.sequence) != sequence)
        return result;
    result.verdict = Verdict::Unreachable;
    result.status = UnreachableStatus(header.type, header.code);
    return result;
}

// A datagram socket receives only replies to its own identifier, without the IP header.
Received ParseDatagram(const uint8_t* packet, size_t size, uint16_t sequence) {
    Received result;
    if (size < sizeof(icmphdr))
        return result;
    icmphdr header;
    std::memcpy(&header, packet, sizeof(header));
    // The kernel already matched the identifier, so only type and sequence are checked; a late
    // reply to an earlier call carries another sequence and is skipped.
    if (header.type != ICMP_ECHOREPLY || ntohs(header.un.echo.sequence) != sequence)
        return result;
    result.verdict = Verdict::Reply;
    result.data = packet + sizeof(icmphdr);
    result.dataSize = size - sizeof(icmphdr);
    return result;
}

// Errors of a datagram socket arrive on its error queue.
Received ReadErrorQueue(int fd) {
    Received result;
    uint8_t data[512];
    alignas(cmsghdr) uint8_t control[512];
    sockaddr_in from{};
    iovec iov{data, sizeof(data)};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof(from);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // MSG_DONTWAIT keeps an empty queue from blocking the wait loop; with nothing read the verdict
    // stays unrelated.
    if (recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
        return result;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        // Only IP_RECVERR records count; if there are several, the last one decides.
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR)
            continue;
        sock_extended_err err;
        std::memcpy(&err, CMSG_DATA(c), sizeof(err));
        result.verdict = Verdict::Unreachable;
        // An ICMP-origin error carries the type and code of the received message; other origins
        // are local errors known only by errno.
        if (err.ee_origin == SO_EE_ORIGIN_ICMP) {
            result.status = UnreachableStatus(err.ee_type, err.ee_code);
            // The offender's address follows the error record in the control data.
            if (c->cmsg_len >= CMSG_LEN(sizeof(err) + sizeof(sockaddr_in))) {
                sockaddr_in offender{};
                std::memcpy(&offender, CMSG_DATA(c) + sizeof(err), sizeof(offender));
                result.from = offender.sin_addr.s_addr;
            }
        } else {
            result.status = err.ee_errno == ENETUNREACH ? kStatusDestNetUnreachable
                                                        : kStatusDestHostUnreachable;
        }
    }
    return result;
}

// Lays out the caller's buffer as an EchoReply head followed by the reply data. Data is cut to the
// room left and to 0xFFFF, the range of dataSize: with 8 bytes of room and 32 received, 8 are
// copied. For an error only address, status and TTL are set; the rest of the head stays zero.
void WriteRecord(void* reply, size_t replySize, const Received& received, uint32_t roundTrip) {
    EchoReply head{};
    head.address = received.from;
    head.status = received.status;
    head.ttl = received.ttl;
    if (received.verdict == Verdict::Reply) {
        head.roundTripTime = roundTrip;
        const size_t room = replySize - sizeof(EchoReply);
        const size_t size = std::min({received.dataSize, room, size_t{0xFFFF}});
        head.dataSize = static_cast<uint16_t>(size);
        head.dataOffset = sizeof(EchoReply);
        std::memcpy(static_cast<uint8_t*>(reply) + sizeof(EchoReply), received.data, size);
    }
    // memcpy writes the head without assuming that reply is aligned for EchoReply.
    std::memcpy(reply, &head, sizeof(head));
}

// Returns 0, SendEcho's failure value, after handing the code to SetLastError.
uint32_t Fail(ErrorCode code) {
    SetLastError(code);
    return 0;
}

}  // namespace

uint32_t SendEcho(uint32_t address, const void* data, uint16_t dataSize, void* reply,
                  size_t replySize, uint32_t timeoutMs) {
    // The buffer must hold at least the head; data may be null only with a size of 0.
    if (reply == nullptr || replySize < sizeof(EchoReply) || (data == nullptr && dataSize != 0))
        return Fail(EINVAL);
    EchoSocket sock;
    if (sock.fd() < 0)
        return Fail(static_cast<ErrorCode>(errno));

    const uint16_t sequence = NextSequence();
    const uint16_t id = sock.raw() ? RawIdentifier() : 0;  // the kernel sets it on datagram sockets
    // The request is the 8-byte header plus the caller's data; the checksum field is still zero
    // while the sum is taken.
    std::vector<uint8_t> request(sizeof(icmphdr) + dataSize);
    icmphdr header{};
    header.type = ICMP_ECHO;
    header.un.echo.id = htons(id);
    header.un.echo.sequence = htons(sequence);
    std::memcpy(request.data(), &header, sizeof(header));
    if (dataSize != 0)
        std::memcpy(request.data() + sizeof(header), data, dataSize);
    const uint16_t sum = Checksum(request.data(), request.size());
    // Checksum already returns network byte order, so its bytes are copied as they are.
    std::memcpy(request.data() + offsetof(icmphdr, checksum), &sum, sizeof(sum));

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    // Timing starts before sendto, so the round-trip time includes sending.
    const auto start = Clock::now();
    if (sendto(sock.fd(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof(to)) < 0)
        return Fail(static_cast<ErrorCode>(errno));

    // One deadline covers the whole wait, and unrelated packets do not extend it: with timeoutMs
    // 1000 and 400 ms spent on others, poll waits at most 600 ms. A timeout of 0 fails right after
    // sending.
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    std::vector<uint8_t> packet(kMaxPacket);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return Fail(kStatusTimedOut);
        pollfd p{sock.fd(), POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        // A signal interrupted poll; the loop recomputes the time left and waits again.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Fail(static_cast<ErrorCode>(errno));
        // poll timed out; the next round finds no time left and fails with kStatusTimedOut.
        if (ready == 0)
            continue;

        Received received;
        // On a datagram socket POLLERR marks a queued error; a raw socket receives error messages
        // as ordinary packets.
        if ((p.revents & POLLERR) != 0 && !sock.raw()) {
            received = ReadErrorQueue(sock.fd());
        } else {
            alignas(cmsghdr) uint8_t control[128];
            sockaddr_in from{};
            iovec iov{packet.data(), packet.size()};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof(from);
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
            const ssize_t got = recvmsg(sock.fd(), &msg, MSG_DONTWAIT);
            // A failed receive is ignored and the wait goes on.
            if (got < 0)
                continue;
            const auto size = static_cast<size_t>(got);
            if (sock.raw()) {
                received = ParseRaw(packet.data(), size, id, sequence);
            } else {
                received = ParseDatagram(packet.data(), size, sequence);
                // With no IP header in the packet, the sender comes from the message's source
                // address.
                received.from = from.sin_addr.s_addr;
                for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                    // The TTL arrives as an int in control data because of IP_RECVTTL.
                    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
                        int ttl = 0;
                        std::memcpy(&ttl, CMSG_DATA(c), sizeof(ttl));
                        received.ttl = static_cast<uint8_t>(ttl);
                    }
                }
            }
        }
        // Unrelated datagrams, including a POLLERR with nothing on the queue, keep the loop
        // waiting until the deadline.
        if (received.verdict == Verdict::Unrelated)
            continue;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        WriteRecord(reply, replySize, received, static_cast<uint32_t>(elapsed));
        // An error still fills the record with status and sender, but the call reports failure
        // with that status.
        if (received.verdict == Verdict::Unreachable)
            return Fail(received.status);
        // 1 means one reply record is in the buffer.
        return 1;
    }
}

}  // namespace vx::icmp
