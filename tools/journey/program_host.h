#pragma once

#include <memory>
#include <string>
#include <vector>

// The program the journey drives, run in this process as a host program runs it: loaded
// from libVexalon.so beside the journey, created through CreateVexalonObject with a host
// callback object that keeps the states the program reports.
namespace vx::journey {

class ProgramHost {
public:
    virtual ~ProgramHost() = default;
    // Signs in with the sign-in window shown; returns once it is decided.
    virtual bool SignIn() = 0;
    virtual void ShowMain() = 0;
    // What the program reported to its host since the last call, one line each.
    virtual std::vector<std::string> TakeReports() = 0;
    // Closes the main window and releases the program (which disconnects).
    virtual void Release() = 0;
};

// Empty with `error` set when the library or its entry point cannot be had.
std::unique_ptr<ProgramHost> LoadProgram(const std::string& library, std::string& error);

}  // namespace vx::journey
