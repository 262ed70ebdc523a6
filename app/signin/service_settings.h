#pragma once

#include <string>

// Addresses of the service, each overridable by a key of section "Service" of Vexalon.ini.
namespace vx::app {

struct ServiceSettings {
    std::string defaultLoginServer = "login.vexalon.example";           // key "DefaultLoginServer"
    std::string readmePage = "http://www.vexalon.example/readme.html";  // "ReadmePage"
    std::string registerPage = "http://www.vexalon.example/register";   // "RegisterPage"
    std::string findPassPage = "http://www.vexalon.example/findpass";   // "FindPassPage"
    std::string forumPage = "http://www.vexalon.example/forum";         // "ForumPage"
    std::string testHost = "www.vexalon.example";                       // "TestHost"
};

ServiceSettings LoadServiceSettings(const std::string& iniFile);

}  // namespace vx::app
