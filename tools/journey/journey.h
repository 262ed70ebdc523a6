#pragma once

#include <QStringList>
#include <chrono>
#include <string>
#include <vector>

#include "tools/journey/program_host.h"
#include "tools/journey/widget_driver.h"

// The user's journey through the real program, told on standard output: sign in, a speed
// test, a connection in each mode asked for, the sample game played through it with its
// destinations, byte counts and connection log shown, the game stopped, the disconnect,
// and pictures of the sign-in and main windows.
namespace vx::journey {

struct Mode {
    std::string radio;  // the network-mode button: rbProxy, rbAuto, ...
    std::string title;  // what the output calls it
    // Whether the game's destinations are registered and listed (lstConn): in the VPN modes;
    // the forwarding mode routes nothing itself and lists nothing.
    bool listsDestinations = false;
};

struct JourneyPlan {
    std::string screenshots;  // the folder the pictures go to
    std::string gameName;     // as the game page lists it
    std::string gameServer;   // ADDRESS:PORT, what lstConn must come to show
    std::vector<Mode> modes;
    // Stops after the game runs in the first mode, connected, and waits to be killed.
    bool holdWhilePlaying = false;
    std::chrono::seconds patience{60};
};

class Journey {
public:
    Journey(ProgramHost& program, JourneyPlan plan);
    // 0 when every step was done; 1 after the first step that could not be.
    int Run();

private:
    void signIn();
    void driveSignInWindow();
    void nodes();
    void speedTest();
    void connectIn(const Mode& mode);
    void playGame(const Mode& mode);
    void stopGame();
    void disconnect();

    void step(const std::string& title);
    void say(const std::string& line);
    void sayNews();
    void sayLamp();
    void sayList(const char* name);
    QString litLamp() const;
    std::string fileName(const std::string& title) const;

    ProgramHost& program_;
    JourneyPlan plan_;
    MessageBoxAnswerer answerer_;
    QWidget* main_ = nullptr;
    int logLinesShown_ = 0;
    std::string signInFailure_;
};

}  // namespace vx::journey
