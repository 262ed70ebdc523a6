#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <string>
#include <vector>

// Finding a login server that accepts connections: short-lived probe threads try the
// candidates at once, and the first one that connects is remembered for the rest of the run.
namespace vx::app {

// The server found by the probes of this run, shared by every probe thread. The first offer
// wins and stays: a later discovery returns it at its first try.
void OfferFoundServer(const std::string& host);
std::string ReadFoundServer();
// Forgets the found server, as a new run of the program would.
void ClearFoundServer();

// Resolves `host`, connects to it on `port` (blocking, with the system's connect time-out)
// and closes again; true when the connection was accepted.
bool CanConnect(const std::string& host, uint16_t port);

// One probe: runs CanConnect on a thread of its own and offers the host when it connects.
// The thread ends by itself; one that connects late still offers its host for the next
// discovery.
class TCheckServerThread {
public:
    static void Start(std::string host, uint16_t port);
    // Probes started in this process, so a caller can tell that none was needed.
    static int Started();
};

struct DiscoverySettings {
    std::string iniFile;        // Vexalon.ini; "LoginServer" of section "System" wins
    std::string defaultServer;  // the service's own login server, probed when not listed
    uint16_t port = 2501;
    int tries = 30;
    int tryIntervalMs = 100;
};

// One discovery. Start returns at once; Finished reports the host (empty when none was
// found) after at most `tries` looks at the found server, `tryIntervalMs` apart, while the
// event loop keeps running.
class LoginServerDiscovery : public QObject {
    Q_OBJECT
public:
    explicit LoginServerDiscovery(DiscoverySettings settings, QObject* parent = nullptr);
    // `serverList` is the client handler's: "127.0.0.1", then the lines of routes.dat.
    void Start(const std::vector<std::string>& serverList);
    void Stop();
    bool Running() const { return running_; }

signals:
    void Finished(const QString& host);

private:
    void Try();
    void Finish(const std::string& host);

    DiscoverySettings settings_;
    QTimer next_;
    int tried_ = 0;
    bool running_ = false;
};

}  // namespace vx::app
