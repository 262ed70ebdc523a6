#pragma once

#include <optional>
#include <string>

// The sample host's command line:
//   samplehost [--library FILE] [--user NAME] [--password PASS] [--voice NAME]
//              [--addresses LIST] [--start] [--stop] [--timeout SECONDS] [--picture FILE]
// The user and password default to VEXALON_USER and VEXALON_PASSWORD.
struct HostOptions {
    std::string library;  // libVexalon.so beside the host when empty
    std::string user, password;
    std::string voiceName, voiceAddresses;
    bool start = false;  // press "语音加速" once the node is ticked
    bool stop = false;   // press "停止加速" once the channel is registered
    int timeoutSeconds = 60;
    std::string picture;  // a PNG of the main window at the end, when named
};

// nullopt, with the reason in `error`, for a command line that does not parse.
std::optional<HostOptions> ParseHostOptions(int argc, char** argv, std::string& error);

inline constexpr const char* kHostUsage =
    "usage: samplehost [--library FILE] [--user NAME] [--password PASS] [--voice NAME]\n"
    "                  [--addresses LIST] [--start] [--stop] [--timeout SECONDS]\n"
    "                  [--picture FILE]\n";
