#include "tools/devservice/program_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "client/data_files.h"
#include "platform/core/file_lock.h"
#include "platform/core/paths.h"

namespace vx::devservice {

namespace {

namespace fs = std::filesystem;

// The program looks for its libraries and helpers beside itself. A build without the
// windows (no Vexalon, no journey) still gets the service and the rest.
constexpr const char* kProgramFiles[] = {"Vexalon",        "libVexalon.so", "vxlroute.so",
                                         "libvxsocket.so", "vexalon-run",   "vexalon-journey"};

// A hard link where the file system allows it (the program still sees its own folder as
// the link's), a copy otherwise.
bool Place(const std::string& from, const std::string& to) {
    std::error_code error;
    fs::remove(to, error);
    fs::create_hard_link(from, to, error);
    if (!error)
        return true;
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
}

}  // namespace

std::string PrepareProgramFolder(const ProgramFolderPlan& plan) {
    std::error_code error;
    fs::create_directories(plan.folder, error);
    const std::string gameFolder = fs::path(plan.gameProgram).parent_path().string() + "/";
    fs::create_directories(gameFolder, error);
    for (const char* name : kProgramFiles) {
        const std::string from = plan.binFolder + name;
        if (fs::exists(from) && !Place(from, plan.folder + name))
            return "cannot place " + from + " in " + plan.folder;
    }
    if (!Place(plan.binFolder + "samplegame", plan.gameProgram))
        return "cannot place the sample game at " + plan.gameProgram;
    // The game plays until it is stopped, a round every half second.
    if (!WriteFileAtomically(gameFolder + "samplegame.cfg",
                             "server=" + plan.gameServer + "\nrounds=0\ninterval_ms=500\n"))
        return "cannot write " + gameFolder + "samplegame.cfg";

    const std::string ini = "[System]\nLoginServer=" + plan.loginServer +
                            "\nRemember=1\nNetMode=101\n"
                            "[Service]\nDefaultLoginServer=" +
                            plan.loginServer + "\nTestHost=" + plan.loginServer +
                            "\nReadmePage=http://" + plan.loginServer +
                            ":1/\n"
                            "[Games]\n" +
                            plan.gameName + "=\"" + plan.gameProgram + "\" \n";
    if (!WriteFileAtomically(plan.folder + paths::kPortableMarker, "") ||
        !WriteFileAtomically(plan.folder + "Vexalon.ini", ini))
        return "cannot write the settings in " + plan.folder;
    // The sign-in window fills its fields from the remembered login.
    if (!client::SaveLogin(plan.folder, plan.account, plan.password,
                           [] { return static_cast<uint8_t>(std::rand() % 255); }))
        return "cannot write " + plan.folder + "Login.dat";
    if (!plan.nodeCredentials.empty()) {
        for (const char* name : {"VEXALON.CFG", "ca.crt"})
            if (!Place(plan.nodeCredentials + name, plan.folder + name))
                return "cannot place the VPN node's " + std::string(name);
    }
    return {};
}

}  // namespace vx::devservice
