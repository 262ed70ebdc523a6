#include "route/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "platform/error_text.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "route/module_identity.h"
#include "route/text_utils.h"

namespace vx {

namespace {

// The settings file beside the module, the same file as the main program's settings.
constexpr const char* kSettingsFile = "Vexalon.ini";
constexpr size_t kSettingBuffer = 256;

struct LogState {
    std::mutex lock;
    int handle = -1;
    std::atomic<bool> enabled{false};
};

LogState& State() {
    // Lives with the module; on unload the handle is left to the process, as it stays open
    // for the module's whole life anyway.
    static LogState state;
    return state;
}

const char* LevelText(LogLevel level) {
    switch (level) {
        case LogLevel::Send:
            return "Send";
        case LogLevel::Receive:
            return "Receive";
        case LogLevel::Error:
            return "Error";
    }
    return "Send";
}

void WriteLineLocked(LogState& state, LogLevel level, std::string_view message) {
    if (state.handle == -1)
        return;
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    const std::string line =
        FormatLogLine(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec, level, message);
    // One write per line; a failed write is of no consequence to the caller.
    const ssize_t written = write(state.handle, line.data(), line.size());
    (void)written;
}

}  // namespace

std::string FormatLogLine(int year, int month, int day, int hour, int minute, int second,
                          LogLevel level, std::string_view message) {
    std::string line;
    line.reserve(32 + message.size());
    line += std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day);
    line += " ";
    line += std::to_string(hour) + ":" + std::to_string(minute) + ":" + std::to_string(second);
    line += " ";
    line += LevelText(level);
    line += ": ";
    line += message;
    line += "\r\n";
    return line;
}

std::string LogFolder() {
    return ModuleFolder() + "Logs/";
}

std::string LogFileName() {
    const std::string program = RemoveExtension(ExtractFileName(paths::ProgramFile()));
    const std::string module = RemoveExtension(ExtractFileName(ModuleFile()));
    return program + "_" + module + ".log";
}

bool LogEnabled() {
    return State().enabled.load(std::memory_order_relaxed);
}

void InitLog() {
    LogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.handle != -1)
        return;
    const std::string folder = LogFolder();
    paths::EnsureFolder(folder);  // failure shows up as a failed open below
    const std::string setting = profile::ReadString(ModuleFolder() + kSettingsFile, "System",
                                                    "LogFile", "1", kSettingBuffer);
    const bool enabled = !setting.empty() && setting[0] == '1';
    state.enabled.store(enabled, std::memory_order_relaxed);
    if (!enabled)
        return;
    // Appending keeps the lines of several processes of one program whole instead of
    // overwriting each other at a shared end position.
    const std::string path = folder + LogFileName();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    state.handle = fd;
    const std::string module = ModuleFile();
    WriteLineLocked(state, LogLevel::Send,
                    ExtractFileName(module) + " " + ModuleVersionText(module));
}

void CloseLog() {
    LogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.handle != -1) {
        close(state.handle);
        state.handle = -1;
    }
}

void WriteLog(LogLevel level, std::string_view message) {
    LogState& state = State();
    if (!state.enabled.load(std::memory_order_relaxed) || message.empty())
        return;
    const int savedErrno = errno;  // logging never changes what the caller sees
    {
        std::lock_guard<std::mutex> guard(state.lock);
        WriteLineLocked(state, level, message);
    }
    errno = savedErrno;
}

std::string ErrorText(ErrorCode code) {
    std::string text = SystemErrorText(code);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) < '!' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

std::string LastErrorText() {
    return ErrorText(LastError());
}

std::string ModuleVersionText(const std::string& path) {
    std::string text;
    if (path == ModuleFile())
        text = VEXALON_VERSION_TEXT;
    int dateNumber = 0;
    struct stat st {};
    if (!path.empty() && stat(path.c_str(), &st) == 0) {
        tm local{};
        const time_t mtime = st.st_mtime;
        localtime_r(&mtime, &local);
        dateNumber =
            ((local.tm_year + 1900) % 2000) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
    }
    return text + "." + std::to_string(dateNumber);
}

}  // namespace vx
