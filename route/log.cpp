#include "route/log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/core/error_text.h"
#include "platform/core/paths.h"
#include "platform/core/process.h"
#include "platform/settings/profile.h"
#include "route/module_identity.h"
#include "route/text_utils.h"

namespace vx {

namespace {

// The settings file beside the module, the same file as the main program's settings.
constexpr const char* kSettingsFile = "Vexalon.ini";
constexpr size_t kSettingBuffer = 256;

// Lines are written by hooks on any thread of a game, also by a forked child whose other
// threads vanished mid-write and from signal handlers. No lock is taken on the way: each
// line is formatted on the stack and goes out in one write on a descriptor opened for
// appending, so lines of several threads and processes never mix.
struct LogState {
    std::atomic<int> handle{-1};
    std::atomic<bool> enabled{false};
    // Writers between reading `handle` and their write; the descriptor is closed only when
    // none is left, so a line never lands in a file that took over the number.
    std::atomic<int> writers{0};
    // Seconds east of UTC, read when the log opens: converting the time by the C library's
    // local time takes its time-zone lock, which a fork can leave locked in the child.
    std::atomic<long> utcOffset{0};
};

LogState& State() {
    // Lives with the module; on unload the handle is left to the process, as it stays open
    // for the module's whole life anyway.
    static LogState state;
    return state;
}

void ResetWritersInChild() {
    // Only the forking thread lives on in the child, and it was writing no line.
    State().writers.store(0);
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

// Appends `text` within `room`; the position after it.
size_t Put(char* out, size_t at, size_t room, std::string_view text) {
    const size_t n = text.size() < room - at ? text.size() : room - at;
    std::memcpy(out + at, text.data(), n);
    return at + n;
}

size_t PutNumber(char* out, size_t at, size_t room, long value) {
    char digits[24];
    size_t n = 0;
    const bool negative = value < 0;
    unsigned long rest =
        negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[sizeof digits - 1 - n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (negative)
        digits[sizeof digits - 1 - n++] = '-';
    return Put(out, at, room, std::string_view(digits + sizeof digits - n, n));
}

struct CivilTime {
    long year;
    int month, day, hour, minute, second;
};

// The calendar date and time of a count of seconds since 1970 (proleptic Gregorian), with
// no call into the C library.
CivilTime ToCivil(long long seconds) {
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long mp = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const long year = static_cast<long>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    return {year,
            month,
            day,
            static_cast<int>(rest / 3600),
            static_cast<int>(rest / 60 % 60),
            static_cast<int>(rest % 60)};
}

// One line into `out` of `room` bytes, cut at the room; its length.
size_t FormatInto(char* out, size_t room, const CivilTime& t, LogLevel level,
                  std::string_view message) {
    size_t at = 0;
    at = PutNumber(out, at, room, t.year);
    at = Put(out, at, room, "-");
    at = PutNumber(out, at, room, t.month);
    at = Put(out, at, room, "-");
    at = PutNumber(out, at, room, t.day);
    at = Put(out, at, room, " ");
    at = PutNumber(out, at, room, t.hour);
    at = Put(out, at, room, ":");
    at = PutNumber(out, at, room, t.minute);
    at = Put(out, at, room, ":");
    at = PutNumber(out, at, room, t.second);
    at = Put(out, at, room, " ");
    at = Put(out, at, room, LevelText(level));
    at = Put(out, at, room, ": ");
    at = Put(out, at, room, message);
    return Put(out, at, room, "\r\n");
}

constexpr size_t kLineHead = 64;  // date, time and level

void WriteLine(int fd, LogLevel level, std::string_view message) {
    const time_t now = time(nullptr);
    const CivilTime t = ToCivil(static_cast<long long>(now) + State().utcOffset.load());
    char stackLine[2048];
    const size_t needed = kLineHead + message.size();
    if (needed <= sizeof stackLine) {
        const size_t length = FormatInto(stackLine, sizeof stackLine, t, level, message);
        (void)!write(fd, stackLine, length);  // a failed write is of no consequence
        return;
    }
    std::string line(needed, '\0');
    line.resize(FormatInto(line.data(), line.size(), t, level, message));
    (void)!write(fd, line.data(), line.size());
}

long LocalUtcOffset() {
    const time_t now = time(nullptr);
    tm local{};
    return localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
}

}  // namespace

std::string FormatLogLine(int year, int month, int day, int hour, int minute, int second,
                          LogLevel level, std::string_view message) {
    std::string line(kLineHead + message.size(), '\0');
    line.resize(FormatInto(line.data(), line.size(),
                           CivilTime{year, month, day, hour, minute, second}, level, message));
    return line;
}

std::string LogFolder() {
    return paths::PlacesFor(ModuleFolder()).logs;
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
    static const int forkHandler = pthread_atfork(nullptr, nullptr, &ResetWritersInChild);
    (void)forkHandler;
    LogState& state = State();
    if (state.handle.load() != -1)
        return;
    const auto places = paths::PlacesFor(ModuleFolder());
    const std::string& folder = places.logs;
    // Failure shows up as a failed open below. The user's XDG folders are theirs alone.
    paths::EnsureFolder(folder, places.layout == paths::Layout::kInstalled ? 0700 : 0755);
    const std::string setting = profile::ReadString(places.settings + kSettingsFile, "System",
                                                    "LogFile", "1", kSettingBuffer);
    const bool enabled = !setting.empty() && setting[0] == '1';
    state.enabled.store(enabled, std::memory_order_relaxed);
    if (!enabled)
        return;
    state.utcOffset.store(LocalUtcOffset());
    // Appending keeps the lines of several processes of one program whole instead of
    // overwriting each other at a shared end position.
    const std::string path = folder + LogFileName();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return;
    int expected = -1;
    if (!state.handle.compare_exchange_strong(expected, fd)) {
        close(fd);  // another thread opened it meanwhile
        return;
    }
    const std::string module = ModuleFile();
    WriteLine(fd, LogLevel::Send, ExtractFileName(module) + " " + ModuleVersionText(module));
}

void CloseLog() {
    LogState& state = State();
    const int fd = state.handle.exchange(-1);
    if (fd == -1)
        return;
    // A writer that read the descriptor before the exchange finishes its one write; one
    // that never does (a signal handler interrupted on this thread) costs an open file.
    for (int waited = 0; state.writers.load() != 0; ++waited) {
        if (waited == 1000)
            return;
        const timespec pause{0, 100000};
        nanosleep(&pause, nullptr);
    }
    close(fd);
}

void WriteLog(LogLevel level, std::string_view message) {
    LogState& state = State();
    if (!state.enabled.load(std::memory_order_relaxed) || message.empty())
        return;
    const int savedErrno = errno;  // logging never changes what the caller sees
    state.writers.fetch_add(1);
    const int fd = state.handle.load();
    if (fd != -1)
        WriteLine(fd, level, message);
    state.writers.fetch_sub(1);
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
