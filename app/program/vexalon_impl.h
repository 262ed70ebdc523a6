#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/acceleration_controller.h"
#include "app/program/program_window.h"
#include "app/signin/login_controller.h"
#include "include/vexalon.h"

// The program's object, as the program's own start and host programs use it: a thin,
// reference-counted facade over the main window. The first object of a process creates the
// main window, hears its notifications and passes them to the host; releasing it
// disconnects when no other main window runs.
class TVexalonImpl final : public vexalon::IVexalon, private vx::app::ControllerListener {
public:
    // How the object is made where tests replace the system's parts and sign-in's settings.
    struct Setup {
        ProgramWindowSetup window;
        std::function<vx::app::LoginSettings()> loginSettings;  // the program's when empty
    };

    TVexalonImpl();
    explicit TVexalonImpl(const Setup& setup);

    int32_t QueryInterface(const vexalon::Guid& id, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    void SetHost(vexalon::IVexalonHost* host) override;
    void GetTrafficInfo(vexalon::TrafficInfo& info) override;
    bool SignIn(const char* userName, const char* password, bool showDialog) override;
    void ShowMain(uint32_t unused, bool toggle) override;
    void CloseMain() override;
    void ShowGame(uint32_t unused, bool toggle) override;
    void Reserved9() override {}
    void ShowVoice(uint32_t unused, bool toggle, const char* voiceName,
                   const char* addresses) override;
    void Reserved11() override {}
    bool IsMainVisible() override;
    bool AddDest(uint8_t kind, const char* name, const char* addresses) override;
    bool DelDest(const char* name, uint32_t unused, bool disconnectWhenEmpty) override;
    bool DelAllDests() override;
    void Reserved16(uint32_t, uint32_t) override {}
    void Run() override;

    // The exit code of the last Run's event loop (0 when sign-in was cancelled).
    int RunResult() const { return runResult_; }
    bool SignedIn() const { return signedIn_; }

private:
    ~TVexalonImpl() override;

    void StateNotify(vx::app::SpeedStats state, uint32_t argument) override;
    void LogNotify(int, const std::string&) override {}
    void ServerNotify(bool started, const std::string& name, const std::string& addresses,
                      int kind) override;

    std::atomic<uint32_t> references_{1};
    bool signedIn_ = false;
    int runResult_ = 0;
    std::function<vx::app::LoginSettings()> loginSettings_;
    // The main window this object made (the first object of the process), or none.
    std::unique_ptr<ProgramWindow> ownWindow_;
    bool listening_ = false;
};

// The node's name as the traffic record holds it: at most 31 bytes, cut where a character
// begins, and a zero.
void CopyNodeName(const std::string& name, char (&field)[32]);
