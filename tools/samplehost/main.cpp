// samplehost: a host program of Vexalon, as a voice-chat program would be. Loads
// libVexalon.so, gets the program's object with a callback of its own, signs in silently,
// shows the voice page with a channel, and (with --start) accelerates the channel once the
// remembered node is ticked again, (with --stop) stops it once it is registered. Prints one
// line per event on standard output:
//
//   SignIn 1|0
//   ShowVoice VISIBLE
//   NodeTicked NAME
//   VoiceStart
//   StateChanged STATE NODE
//   VoiceRequest
//   ServerChanged STARTED KIND NAME ADDRESSES
//   VoiceNotRegistered         (the start found no route for the voice servers)
//   TrafficInfo CONNECTED RECEIVED SENT NODE
//   Picture 1|0                (with --picture)
//   Released
//
// Exit codes: 0 done, 1 bad command line, 2 the library or its export is missing, 3 sign-in
// failed, 4 the steps did not finish within the time-out, 5 the channel was not registered.
#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <climits>
#include <cstdio>
#include <string>

#include "include/vexalon.h"
#include "tools/samplehost/host_options.h"

namespace {

void Line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

std::string OwnFolder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "./";
    const std::string file(path, static_cast<size_t>(length));
    return file.substr(0, file.rfind('/') + 1);
}

template <typename Widget>
Widget* FindControl(const char* name) {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* found = window->findChild<Widget*>(QString::fromLatin1(name)))
            return found;
    return nullptr;
}

// The name of the ticked node of the main window's node list, empty while none is.
QString TickedNode() {
    const auto* list = FindControl<QTreeWidget>("lstRoutes");
    if (list == nullptr)
        return {};
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        if (list->topLevelItem(row)->checkState(0) == Qt::Checked)
            return list->topLevelItem(row)->text(0);
    return {};
}

class Host final : public vexalon::IVexalonHost {
public:
    explicit Host(const HostOptions& options) : options_(options) {}

    int32_t QueryInterface(const vexalon::Guid& id, void** object) override {
        if (object != nullptr && id == vexalon::kIdUnknown) {
            AddRef();
            *object = this;
            return vexalon::kOk;
        }
        return vexalon::kNoInterface;
    }
    // The host lives on the stack for the whole run: its count only guards against misuse.
    uint32_t AddRef() override { return ++references_; }
    uint32_t Release() override { return --references_; }
    uint32_t GetHandle() override { return 0; }
    void StateChanged(uint8_t state, const char* nodeName) override {
        Line("StateChanged " + std::to_string(state) + " " + nodeName);
        connected_ = state == vexalon::kConnected;
        // The voice page hears the connection before this host does: a start it carried out
        // on this state has registered the channel by now, or failed.
        if (connected_ && pressed_)
            CheckRegistered();
    }
    void ServerChanged(const char* name, const char* addresses, uint8_t kind,
                       int32_t started) override {
        Line("ServerChanged " + std::to_string(started) + " " + std::to_string(kind) + " " + name +
             " " + addresses);
        registered_ = started == 1;
        if (started == 1 && options_.stop)
            QTimer::singleShot(0, [] {
                if (auto* stop = FindControl<QPushButton>("btnStopSpeed"))
                    stop->click();
            });
        if (started == (options_.stop ? 0 : 1))
            QTimer::singleShot(0, [] { QApplication::exit(0); });
    }
    void VoiceRequest() override { Line("VoiceRequest"); }
    uint32_t references() const { return references_; }

    // Presses "语音加速" once the remembered node is ticked again after sign-in's reload.
    void StartWhenNodeTicked() {
        const QString node = TickedNode();
        auto* start = FindControl<QPushButton>("btnSpeedVoice");
        if (node.isEmpty() || start == nullptr) {
            QTimer::singleShot(100, [this] { StartWhenNodeTicked(); });
            return;
        }
        Line("NodeTicked " + node.toStdString());
        Line("VoiceStart");
        pressed_ = true;
        start->click();
        // Already connected, the start ran at once.
        if (connected_)
            CheckRegistered();
    }

private:
    void CheckRegistered() {
        if (registered_ || reported_)
            return;
        reported_ = true;
        Line("VoiceNotRegistered");
        QTimer::singleShot(0, [] { QApplication::exit(5); });
    }

    const HostOptions& options_;
    uint32_t references_ = 1;
    bool connected_ = false, pressed_ = false, registered_ = false, reported_ = false;
};

void PrintTraffic(vexalon::IVexalon& program) {
    vexalon::TrafficInfo info{};
    program.GetTrafficInfo(info);
    Line("TrafficInfo " + std::to_string(info.connected) + " " +
         std::to_string(info.bytesReceived) + " " + std::to_string(info.bytesSent) + " " +
         info.nodeName);
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const std::optional<HostOptions> parsed = ParseHostOptions(argc, argv, error);
    if (!parsed) {
        std::fprintf(stderr, "samplehost: %s\n%s", error.c_str(), kHostUsage);
        return 1;
    }
    const HostOptions& options = *parsed;
    const std::string library =
        options.library.empty() ? OwnFolder() + "libVexalon.so" : options.library;
    void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "samplehost: %s\n", dlerror());
        return 2;
    }
    auto create = reinterpret_cast<CreateVexalonObjectProc>(dlsym(module, "CreateVexalonObject"));
    if (create == nullptr) {
        std::fprintf(stderr, "samplehost: no CreateVexalonObject in %s\n", library.c_str());
        return 2;
    }

    Host host(options);
    vexalon::IVexalon* program = nullptr;
    create(&program, &host);
    if (program == nullptr) {
        std::fprintf(stderr, "samplehost: no object\n");
        return 2;
    }
    const bool signedIn = program->SignIn(options.user.c_str(), options.password.c_str(), false);
    Line(std::string("SignIn ") + (signedIn ? "1" : "0"));
    int code = 3;
    if (signedIn) {
        program->ShowVoice(0, false, options.voiceName.c_str(), options.voiceAddresses.c_str());
        Line(std::string("ShowVoice ") + (program->IsMainVisible() ? "1" : "0"));
        code = 0;
        if (options.start) {
            QTimer::singleShot(0, [&host] { host.StartWhenNodeTicked(); });
            QTimer::singleShot(options.timeoutSeconds * 1000, [] { QApplication::exit(4); });
            // The host's own message loop; the program's windows run in it.
            code = QApplication::exec();
        }
        PrintTraffic(*program);
        if (!options.picture.empty()) {
            auto* window = FindControl<QWidget>("OpBook");
            const bool saved =
                window != nullptr &&
                window->window()->grab().save(QString::fromStdString(options.picture), "PNG");
            Line(std::string("Picture ") + (saved ? "1" : "0"));
        }
    }
    program->Release();
    Line("Released");
    if (host.references() != 1)
        std::fprintf(stderr, "samplehost: the program kept %u references to the host\n",
                     host.references() - 1);
    return code;
}
