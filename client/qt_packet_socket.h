/*
 * Adapts a QTcpSocket to the PacketSocket interface the receive loop reads and writes through. It
 * holds only a reference, so the socket must outlive this object.
 */
#pragma once

#include <QTcpSocket>

#include "client/wire/packet_stream.h"

namespace vx::client {

// The receive loop's view of a QTcpSocket.
class QtPacketSocket : public wire::PacketSocket {
public:
    explicit QtPacketSocket(QTcpSocket& socket) : socket_(socket) {}
    int64_t BytesAvailable() override { return socket_.bytesAvailable(); }
    int64_t Receive(uint8_t* buffer, size_t size) override {
        // QIODevice::read returns the number of bytes read, or -1 on error, and that value is
        // passed on unchanged.
        return socket_.read(reinterpret_cast<char*>(buffer), static_cast<qint64>(size));
    }
    void Send(const uint8_t* data, size_t size) override {
        socket_.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }

private:
    QTcpSocket& socket_;
};

}  // namespace vx::client
