// vexalon-gameserver [--listen ADDRESS] [--port N]: the game server the sample game plays
// against. TCP: each line "SCORE NAME POINTS" adds to NAME's score and is answered with
// "TOTAL NAME SUM"; any other line comes back as it was. UDP: each datagram comes back
// behind "ECHO ". The first output line is "listening PORT" (TCP and UDP share the port);
// each TCP client adds a line "client ADDRESS:PORT".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One TCP connection; pending keeps received bytes up to the next newline, and fd -1 marks it for
// removal after the loop.
struct Client {
    int fd;
    std::string pending;
};

// All three words must parse, with points a number, and the verb must be SCORE: "SCORE ann 5"
// twice gives "TOTAL ann 10", while "SCORE ann x" comes back unchanged.
std::string Answer(const std::string& line, std::map<std::string, long>& scores) {
    std::istringstream words(line);
    std::string verb, name;
    long points = 0;
    if (words >> verb >> name >> points && verb == "SCORE") {
        scores[name] += points;
        return "TOTAL " + name + " " + std::to_string(scores[name]) + "\n";
    }
    return line + "\n";
}

// Repeats send until every byte is out; MSG_NOSIGNAL turns a closed peer into an error instead of
// SIGPIPE ending the server.
bool SendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

int Usage() {
    std::fprintf(stderr, "usage: vexalon-gameserver [--listen ADDRESS] [--port N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string address = "127.0.0.1";
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--listen") == 0 && i + 1 < argc)
            address = argv[++i];
        else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else
            return Usage();
    }
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    // A non-numeric --port leaves atoi's 0, which lets the kernel pick a free port.
    if (port < 0 || port > 65535 || inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1)
        return Usage();
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Lets a restarted server bind the port while old connections still linger.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        listen(listener, 16) != 0) {
        std::perror("vexalon-gameserver: tcp");
        return 1;
    }
    socklen_t length = sizeof where;
    // Reads back the bound port, so with port 0 the UDP socket gets the same number and the
    // listening line reports it.
    getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length);
    const int datagrams = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (bind(datagrams, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        std::perror("vexalon-gameserver: udp");
        return 1;
    }
    // The devservice waits for this line in the log; the flush matters because stdout to a file is
    // fully buffered.
    std::printf("listening %u\n", ntohs(where.sin_port));
    std::fflush(stdout);

    std::map<std::string, long> scores;
    std::vector<Client> clients;
    for (;;) {
        // Rebuilt each turn: index 0 is the listener, 1 the UDP socket, and from 2 the clients in
        // vector order, hence clients[i - 2] below.
        std::vector<pollfd> watch = {{listener, POLLIN, 0}, {datagrams, POLLIN, 0}};
        for (const Client& c : clients) watch.push_back({c.fd, POLLIN, 0});
        // A failed poll, such as one interrupted by a signal, just tries again.
        if (poll(watch.data(), watch.size(), -1) < 0)
            continue;
        if (watch[0].revents & POLLIN) {
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            const int fd =
                accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
            if (fd >= 0) {
                clients.push_back({fd, {}});
                // Who came: through a node, the node's side of the connection.
                char text[INET_ADDRSTRLEN] = "";
                inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
                std::printf("client %s:%u\n", text, ntohs(peer.sin_port));
                std::fflush(stdout);
            }
        }
        if (watch[1].revents & POLLIN) {
            char buffer[2048];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(datagrams, buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n >= 0) {
                // Longer datagrams are cut to 2048 bytes by recvfrom; an empty one is answered
                // with "ECHO " alone.
                const std::string reply = "ECHO " + std::string(buffer, static_cast<size_t>(n));
                sendto(datagrams, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                       fromLength);
            }
        }
        for (size_t i = 2; i < watch.size(); ++i) {
            // A hang-up or error also sets revents; recv then returns 0 or -1 and the client is
            // closed.
            if (watch[i].revents == 0)
                continue;
            Client& client = clients[i - 2];
            char buffer[2048];
            const ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
            bool keep = n > 0;
            if (keep) {
                client.pending.append(buffer, static_cast<size_t>(n));
                // One read may hold several lines, each answered in turn; an unfinished tail stays
                // in pending, and a failed send stops the loop.
                for (auto end = client.pending.find('\n'); keep && end != std::string::npos;
                     end = client.pending.find('\n')) {
                    keep = SendAll(client.fd, Answer(client.pending.substr(0, end), scores));
                    client.pending.erase(0, end + 1);
                }
            }
            if (!keep) {
                close(client.fd);
                client.fd = -1;
            }
        }
        // Removal waits until after the loop so clients stays aligned with watch while it is
        // walked.
        std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
    }
}
