#include <cstdio>

#include "route/log.h"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    vx::InitLog();
    vx::WriteLog(vx::LogLevel::Send, "Vexalon " VEXALON_VERSION_TEXT " started");
    std::printf("Vexalon %s: the main window is not built yet.\n", VEXALON_VERSION_TEXT);
    vx::CloseLog();
    return 0;
}
