// vexalon-loginserver: the development login server.
//   vexalon-loginserver --accounts FILE --files FOLDER [--listen ADDRESS] [--port N]
//                       [--wan ADDRESS] [--isp N] [--chunk BYTES]
// Port 0 picks a free port. The first line of output is "listening PORT".
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/loginserver/login_server.h"

namespace {

// Prints the synopsis to standard error and returns 2, which main passes on as the exit code for
// every malformed command line.
int Usage() {
    std::fputs(
        "usage: vexalon-loginserver --accounts FILE --files FOLDER [--listen ADDRESS] [--port N] "
        "[--wan ADDRESS] [--isp N] [--chunk BYTES]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    vx::devserver::Settings settings;
    // Each option takes the next argument as its value, so a final option with nothing after it
    // ends with the usage message.
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (i + 1 >= argc)
            return Usage();
        std::string value = argv[++i];
        if (option == "--accounts") {
            settings.accountsFile = value;
        } else if (option == "--files") {
            // Adds the trailing '/' that filesFolder must end in, so "files" becomes "files/"; an
            // empty value stays empty and is refused below.
            settings.filesFolder = value.empty() || value.back() == '/' ? value : value + "/";
        } else if (option == "--listen") {
            settings.listenAddress = value;
        } else if (option == "--port") {
            // Text that is not a number reads as 0, which picks a free port.
            settings.port = static_cast<uint16_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (option == "--wan") {
            settings.wanAddress = value;
        } else if (option == "--isp") {
            settings.ispType = static_cast<uint8_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (option == "--chunk") {
            settings.chunkSize = std::strtoul(value.c_str(), nullptr, 10);
        } else {
            return Usage();
        }
    }
    if (settings.accountsFile.empty() || settings.filesFolder.empty())
        return Usage();
    std::string error;
    // The accounts are read here only to check the file; the map is dropped, so a bad file stops
    // the program before anything listens.
    vx::devserver::ReadAccounts(settings.accountsFile, error);
    if (!error.empty()) {
        std::fprintf(stderr, "vexalon-loginserver: %s\n", error.c_str());
        return 1;
    }
    vx::devserver::LoginServer server(settings);
    if (!server.Listen(error)) {
        std::fprintf(stderr, "vexalon-loginserver: %s\n", error.c_str());
        return 1;
    }
    // Port() is read after Listen, so with port 0 this line reports the port actually chosen.
    vx::devserver::LogLine("listening " + std::to_string(server.Port()));
    // The event loop runs until the application quits; its result is the exit code.
    return app.exec();
}
