/*
 * Builds ServiceSettings by reading each key of section "Service" from the given ini file, keeping
 * the built-in address when a key is absent.
 */
#include "app/signin/service_settings.h"

#include "platform/settings/profile.h"

namespace vx::app {

ServiceSettings LoadServiceSettings(const std::string& iniFile) {
    ServiceSettings settings;
    auto read = [&](const char* key, std::string& value) {
        // The current field value is passed as the default, so a missing key leaves the
        // compiled-in address in place.
        value = profile::ReadString(iniFile, "Service", key, value, 1024);
    };
    read("DefaultLoginServer", settings.defaultLoginServer);
    read("ReadmePage", settings.readmePage);
    read("RegisterPage", settings.registerPage);
    read("FindPassPage", settings.findPassPage);
    read("ForumPage", settings.forumPage);
    read("TestHost", settings.testHost);
    return settings;
}

}  // namespace vx::app
