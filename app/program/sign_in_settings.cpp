/*
 * Builds this run's sign-in settings from the program's paths, its ini file and the start-up
 * options.
 */
#include "app/program/sign_in_settings.h"

#include "app/startup_options.h"
#include "platform/core/paths.h"

namespace vx::app {

LoginSettings ProgramLoginSettings() {
    LoginSettings settings;
    settings.programFolder = paths::ProgramFolder();
    std::string file = paths::ProgramFile();
    // Only the part after the last slash is kept: "/a/b/vx" gives "vx"; with no slash, npos + 1
    // wraps to 0 and the whole name stays.
    settings.programFile = file.substr(file.rfind('/') + 1);
    settings.service = LoadServiceSettings(settings.IniFile());
    settings.leaveOutProgramFiles = StartupOptionValue("debug") == "1";
    settings.packaged = paths::LayoutOf(settings.programFolder) == paths::Layout::kInstalled;
    return settings;
}

}  // namespace vx::app
