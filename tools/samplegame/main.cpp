// samplegame: a small game for trying acceleration end to end. It runs from its own folder
// (its working folder), where it reads samplegame.cfg:
//     server=ADDRESS:PORT    the game server (vexalon-gameserver)
//     rounds=N               rounds to play; 0 plays until the game is ended
//     interval_ms=N          pause between rounds
// Each round reports a score over TCP and pings over UDP; a helper process it forks pings
// over UDP alongside. Progress goes to samplegame.log in the same folder, one line each:
// "game PID", "helper PID", "round N TOTAL", "helper round N", "done". Parameter
// "--rounds N" overrides the file. Exit code 0 once all rounds were played and the helper
// has ended, 2 for a missing or bad samplegame.cfg, 3 when the server does not answer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr const char* kConfigFile = "samplegame.cfg";
constexpr const char* kLogFile = "samplegame.log";
constexpr int kAnswerWaitMs = 5000;

struct Config {
    sockaddr_in server{};
    long rounds = 1;
    long intervalMs = 200;
};

bool ReadConfig(Config& config) {
    std::ifstream file(kConfigFile);
    if (!file)
        return false;
    bool haveServer = false;
    for (std::string line; std::getline(file, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "server") {
            const auto colon = value.rfind(':');
            if (colon == std::string::npos)
                return false;
            config.server.sin_family = AF_INET;
            config.server.sin_port =
                htons(static_cast<uint16_t>(std::atoi(value.c_str() + colon + 1)));
            haveServer =
                inet_pton(AF_INET, value.substr(0, colon).c_str(), &config.server.sin_addr) == 1;
        } else if (key == "rounds") {
            config.rounds = std::atol(value.c_str());
        } else if (key == "interval_ms") {
            config.intervalMs = std::atol(value.c_str());
        }
    }
    return haveServer && config.rounds >= 0 && config.intervalMs >= 0;
}

// One line per write, appended: the game and its helper write to the same file.
void Log(const std::string& line) {
    const int fd = open(kLogFile, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

bool WaitReadable(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return poll(&ready, 1, kAnswerWaitMs) == 1;
}

bool UdpPing(int fd, const std::string& text) {
    if (send(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        return false;
    char buffer[512];
    if (!WaitReadable(fd))
        return false;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    return n > 0 && std::string(buffer, static_cast<size_t>(n)) == "ECHO " + text;
}

int OpenUdp(const Config& config) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 &&
        connect(fd, reinterpret_cast<const sockaddr*>(&config.server), sizeof config.server) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void Pause(const Config& config) {
    usleep(static_cast<useconds_t>(config.intervalMs) * 1000);
}

int RunHelper(const Config& config) {
    const int udp = OpenUdp(config);
    if (udp < 0)
        return 3;
    for (long round = 1; config.rounds == 0 || round <= config.rounds; ++round) {
        if (!UdpPing(udp, "helper " + std::to_string(round)))
            return 3;
        Log("helper round " + std::to_string(round));
        Pause(config);
    }
    close(udp);
    return 0;
}

// A line from the TCP connection; empty on failure.
std::string ReadLine(int fd, std::string& pending) {
    for (;;) {
        const auto end = pending.find('\n');
        if (end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        char buffer[512];
        if (!WaitReadable(fd))
            return {};
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return {};
        pending.append(buffer, static_cast<size_t>(n));
    }
}

int RunGame(const Config& config, const char* self) {
    Log("game " + std::to_string(getpid()));
    const std::string rounds = std::to_string(config.rounds);
    const pid_t helper = fork();
    if (helper == 0) {
        // A program of its own, so it loads what a fresh game process loads.
        execl("/proc/self/exe", self, "--helper", "--rounds", rounds.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    if (helper > 0)
        Log("helper " + std::to_string(helper));
    const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (tcp < 0 || connect(tcp, reinterpret_cast<const sockaddr*>(&config.server),
                           sizeof config.server) != 0) {
        std::perror("samplegame: connect");
        return 3;
    }
    const int udp = OpenUdp(config);
    std::string pending;
    for (long round = 1; config.rounds == 0 || round <= config.rounds; ++round) {
        const std::string score = "SCORE player " + std::to_string(round) + "\n";
        if (send(tcp, score.data(), score.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(score.size()))
            return 3;
        const std::string total = ReadLine(tcp, pending);
        if (total.rfind("TOTAL player ", 0) != 0 || udp < 0 ||
            !UdpPing(udp, "game " + std::to_string(round))) {
            return 3;
        }
        Log("round " + std::to_string(round) + " " + total.substr(13));
        Pause(config);
    }
    close(tcp);
    int status = 0;
    if (helper > 0)
        waitpid(helper, &status, 0);
    Log("done");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

}  // namespace

int main(int argc, char** argv) {
    Config config;
    if (!ReadConfig(config)) {
        std::fprintf(stderr, "samplegame: %s missing or bad in the working folder\n", kConfigFile);
        return 2;
    }
    bool helper = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--helper") == 0)
            helper = true;
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            config.rounds = std::atol(argv[++i]);
    }
    return helper ? RunHelper(config) : RunGame(config, argv[0]);
}
