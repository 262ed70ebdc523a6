"""A client and a server (two processes) exchanging TCP and UDP data on loopback.

Prints only what does not depend on ports or timing, so runs with and without the
socket layer can be compared line by line.
"""
import os
import select
import socket
import struct
import subprocess
import sys
import threading

IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)  # Linux value; older Pythons lack the name


def serve_tcp(listener):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=echo_upper, args=(conn,), daemon=True).start()


def echo_upper(conn):
    with conn:
        while True:
            data = conn.recv(65536)
            if not data:
                return
            conn.sendall(data.upper())


def serve_udp(udp):
    udp.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    while True:
        data, ancillary, _, peer = udp.recvmsg(65536, socket.CMSG_SPACE(12))
        if data == b"quit":
            return
        info = [c for c in ancillary if c[0] == socket.IPPROTO_IP and c[1] == IP_PKTINFO]
        if data == b"pktinfo":
            spec_dst = socket.inet_ntoa(info[0][2][4:8]) if info else "none"
            udp.sendto(("pktinfo " + spec_dst).encode(), peer)
        else:
            udp.sendto(data.upper(), peer)


def server():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    threading.Thread(target=serve_tcp, args=(listener,), daemon=True).start()
    print(listener.getsockname()[1], udp.getsockname()[1], flush=True)
    serve_udp(udp)


def recv_exactly(sock, n):
    chunks = []
    while n > 0:
        chunk = sock.recv(n)
        if not chunk:
            break
        chunks.append(chunk)
        n -= len(chunk)
    return b"".join(chunks)


def client():
    srv = subprocess.Popen([sys.executable, __file__, "server"], stdout=subprocess.PIPE)
    tcp_port, udp_port = map(int, srv.stdout.readline().split())
    try:
        # A connect with a time-out runs non-blocking: in progress, poll, SO_ERROR.
        s = socket.create_connection(("127.0.0.1", tcp_port), timeout=10)
        print("peer is server:", s.getpeername()[1] == tcp_port)
        print("so_error:", s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR))
        print("so_type stream:", s.getsockopt(socket.SOL_SOCKET, socket.SO_TYPE) == socket.SOCK_STREAM)
        # A program started meanwhile closes its copies of the descriptors; ours stay.
        subprocess.run(["true"], check=True, close_fds=True)
        s.sendall(b"hello tcp")
        print("tcp:", recv_exactly(s, 9))
        big = bytes(range(256)) * 4096  # 1 MiB in both directions at once
        sender = threading.Thread(target=s.sendall, args=(big,))
        sender.start()
        back = recv_exactly(s, len(big))
        sender.join()
        print("tcp 1MiB intact:", back == big.upper())
        s.sendmsg([b"scat", b"tered"])
        print("sendmsg:", recv_exactly(s, 9))
        s.sendall(b"gathered!")
        first = bytearray(4)
        n = s.recv_into(first, 4)
        print("recv_into:", bytes(first[:n]) + recv_exactly(s, 9 - n))
        os.writev(s.fileno(), [b"vec", b"tored"])
        first, second = bytearray(3), bytearray(5)
        select.select([s], [], [], 10)  # the socket has a time-out, so it is non-blocking
        got = os.readv(s.fileno(), [first, second])
        print("writev/readv:", bytes(first + second)[:got] + recv_exactly(s, 8 - got))
        # A duplicate of the socket, made by dup and by fcntl, carries on the same stream.
        d = s.dup()
        d.sendall(b"via dup")
        print("dup:", recv_exactly(s, 7))
        d.close()
        spare = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        os.dup2(s.fileno(), spare.fileno())
        spare.sendall(b"via dup2")
        print("dup2:", recv_exactly(s, 8))
        spare.close()
        f = s.makefile("rwb")
        f.write(b"line one\n")
        f.flush()
        print("makefile:", f.readline())
        f.close()
        s.shutdown(socket.SHUT_WR)
        print("after shutdown:", s.recv(10))
        s.close()
        # Refused: a port that nobody listens on.
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        probe.bind(("127.0.0.1", 0))
        free_port = probe.getsockname()[1]
        probe.close()
        try:
            socket.create_connection(("127.0.0.1", free_port), timeout=5)
        except ConnectionRefusedError:
            print("refused: ConnectionRefusedError")
        # Non-blocking receive with nothing there.
        n = socket.create_connection(("127.0.0.1", tcp_port), timeout=10)
        n.setblocking(False)
        try:
            n.recv(10)
        except BlockingIOError:
            print("nothing yet: BlockingIOError")
        n.close()

        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.settimeout(10)
        u.sendto(b"hello udp", ("127.0.0.1", udp_port))
        data, peer = u.recvfrom(100)
        print("udp:", data, peer[1] == udp_port)
        u.sendto(b"pktinfo", ("127.0.0.1", udp_port))
        print("udp ancillary:", u.recv(100))
        u.connect(("127.0.0.1", udp_port))
        u.send(b"connected udp")
        print("udp connected:", u.recv(100))
        u.sendmsg([b"msg ", b"udp"])
        data, ancillary, flags, _ = u.recvmsg(3)
        print("udp recvmsg truncated:", data, bool(flags & socket.MSG_TRUNC))
        u.send(b"quit")
        u.close()
    finally:
        try:
            srv.wait(timeout=10)
        except subprocess.TimeoutExpired:
            srv.kill()  # the client failed before it could stop the server
            raise
    print("done")


if __name__ == "__main__":
    server() if sys.argv[1:] == ["server"] else client()
