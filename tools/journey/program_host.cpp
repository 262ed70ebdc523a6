/*
 * Loads the program's shared library in this process and stands in as its host. LoadProgram opens
 * the library, looks up the creation entry point and creates the program object. It passes the
 * object a HostCallback that turns every state, server and voice notification into a text line.
 * LibraryProgram owns both the program object and the callback, and forwards sign-in and the main
 * window to the program. TakeReports hands the collected lines over and empties the list, and
 * Release closes the main window and releases the program once.
 */
#include "tools/journey/program_host.h"

#include <dlfcn.h>

#include <atomic>

#include "include/vexalon.h"

namespace vx::journey {

namespace {

// Any state value outside the four known ones is shown as "unknown" rather than as a number.
const char* StateName(uint8_t state) {
    switch (state) {
        case vexalon::kDisconnected:
            return "disconnected";
        case vexalon::kConnected:
            return "connected";
        case vexalon::kConnecting:
            return "connecting";
        case vexalon::kDisconnecting:
            return "disconnecting";
        default:
            return "unknown";
    }
}

// The host's side: the states and voice servers the program reports, kept as lines.
class HostCallback final : public vexalon::IVexalonHost {
public:
    // The only interface answered is kIdUnknown, and a successful answer adds a reference, as the
    // counting rules of the interface require.
    int32_t QueryInterface(const vexalon::Guid& id, void** object) override {
        if (object == nullptr)
            return vexalon::kNoInterface;
        *object = id == vexalon::kIdUnknown ? this : nullptr;
        if (*object == nullptr)
            return vexalon::kNoInterface;
        AddRef();
        return vexalon::kOk;
    }
    // The journey owns this object for the whole run; the count only has to balance.
    uint32_t AddRef() override { return ++references_; }
    uint32_t Release() override { return --references_; }
    uint32_t GetHandle() override { return 0; }
    // A report reads, for example, state connected "node name". A null node name prints as empty
    // quotes.
    void StateChanged(uint8_t state, const char* nodeName) override {
        reports.push_back(std::string("state ") + StateName(state) + " \"" +
                          (nodeName != nullptr ? nodeName : "") + "\"");
    }
    // A nonzero started value is reported as "server added", and zero as "server removed",
    // followed by the name, the addresses and the kind number.
    void ServerChanged(const char* name, const char* addresses, uint8_t kind,
                       int32_t started) override {
        reports.push_back(std::string(started != 0 ? "server added " : "server removed ") +
                          (name != nullptr ? name : "") + " " +
                          (addresses != nullptr ? addresses : "") + " kind " +
                          std::to_string(kind));
    }
    void VoiceRequest() override { reports.emplace_back("voice request"); }

    std::vector<std::string> reports;

private:
    std::atomic<uint32_t> references_{1};
};

using CreateFunction = void (*)(vexalon::IVexalon**, vexalon::IVexalonHost*);

class LibraryProgram final : public ProgramHost {
public:
    LibraryProgram(void* library, vexalon::IVexalon* program)
        : library_(library), program_(program) {}
    // Release clears program_, so calling it from Journey::Run, from main and again here does the
    // close and release work only once.
    ~LibraryProgram() override { Release(); }
    // The sign-in is called with an empty name and password. The sign-in window supplies the
    // remembered account.
    bool SignIn() override { return program_ != nullptr && program_->SignIn("", "", true); }
    void ShowMain() override {
        if (program_ != nullptr)
            program_->ShowMain(0, false);
    }
    std::vector<std::string> TakeReports() override {
        std::vector<std::string> taken;
        taken.swap(host_.reports);
        return taken;
    }
    void Release() override {
        if (program_ == nullptr)
            return;
        program_->CloseMain();
        program_->Release();
        program_ = nullptr;
        // The library stays loaded: Qt may still hold objects of its code until the end.
        (void)library_;
    }
    HostCallback& host() { return host_; }
    // The program object can only be created after its host callback exists, so it is stored here
    // after construction.
    void set(vexalon::IVexalon* program) { program_ = program; }

private:
    void* library_;
    vexalon::IVexalon* program_;
    HostCallback host_;
};

}  // namespace

std::unique_ptr<ProgramHost> LoadProgram(const std::string& library, std::string& error) {
    // RTLD_NOW resolves every symbol while opening, so a library with missing symbols fails here,
    // with dlerror's text, instead of later during a call.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = dlerror();
        return nullptr;
    }
    auto create = reinterpret_cast<CreateFunction>(dlsym(handle, "CreateVexalonObject"));
    if (create == nullptr) {
        error = library + " has no CreateVexalonObject";
        return nullptr;
    }
    // The LibraryProgram is built with no program first so that its HostCallback has a fixed
    // address to hand to the creation function.
    auto program = std::make_unique<LibraryProgram>(handle, nullptr);
    vexalon::IVexalon* object = nullptr;
    create(&object, &program->host());
    if (object == nullptr) {
        error = "CreateVexalonObject gave no object";
        return nullptr;
    }
    program->set(object);
    return program;
}

}  // namespace vx::journey
