#include "platform/winstation/winstation_records.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/core/escaped_line.h"
#include "platform/core/file_lock.h"
#include "platform/core/paths.h"
#include "platform/core/process.h"

namespace vx::win::detail {

namespace {

// Handles start high enough that small numbers typed by hand are never mistaken for one.
constexpr Handle kFirstHandle = 0x00010000;

template <class T>
bool ParseNumber(std::string_view text, T& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string HandleName(Handle window) {
    char name[16];
    std::snprintf(name, sizeof name, "%08x", window);
    return name;
}

// Each user counts in a file of their own: a file every user could write would let any of
// them change what another user's programs read, and its lock would be anyone's to hold.
// Counters of several users may offer the same number; the window's endpoint, which only
// one can bind, decides.
std::string CounterPath() {
    return StationFolder() + "next-handle." + std::to_string(geteuid());
}

}  // namespace

std::string EncodeRecord(const WindowRecord& record) {
    std::string text;
    text += "class=" + EscapeLine(record.className) + "\n";
    text += "title=" + EscapeLine(record.title) + "\n";
    text += "pid=" + std::to_string(record.processId) + "\n";
    text += "start=" + std::to_string(record.processStart) + "\n";
    text += "thread=" + std::to_string(record.threadId) + "\n";
    text += std::string("visible=") + (record.visible ? "1" : "0") + "\n";
    return text;
}

std::optional<WindowRecord> DecodeRecord(std::string_view text) {
    WindowRecord record;
    unsigned seen = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;  // a record ends with a line feed
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return std::nullopt;
        std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "class" || key == "title") {
            auto unescaped = UnescapeLine(value);
            if (!unescaped)
                return std::nullopt;
            (key == "class" ? record.className : record.title) = std::move(*unescaped);
            seen |= key == "class" ? 1u : 2u;
        } else if (key == "pid") {
            if (!ParseNumber(value, record.processId))
                return std::nullopt;
            seen |= 4;
        } else if (key == "start") {
            if (!ParseNumber(value, record.processStart))
                return std::nullopt;
            seen |= 8;
        } else if (key == "thread") {
            if (!ParseNumber(value, record.threadId))
                return std::nullopt;
            seen |= 16;
        } else if (key == "visible") {
            if (value != "0" && value != "1")
                return std::nullopt;
            record.visible = value == "1";
            seen |= 32;
        }
        // Unknown keys are left for later versions of the record.
    }
    if (seen != 63 || record.processId == 0)
        return std::nullopt;
    return record;
}

std::string StationFolder() {
    std::string folder = paths::RuntimeFolder() + "windows/";
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        paths::EnsureFolder(folder, 0755);
        // mkdir applies the umask; the mode the station needs is set explicitly.
        chmod(folder.c_str(), 01777);
    }
    return folder;
}

std::string RecordPath(Handle window) {
    return StationFolder() + HandleName(window) + ".win";
}
std::string EndpointPath(Handle window) {
    return StationFolder() + HandleName(window) + ".sock";
}

Handle AllocateHandle() {
    std::string counter = CounterPath();
    // A lock held too long, or a lock file that is not ours, costs only the order of the
    // numbers: the caller's claim keeps them unique.
    FileLock lock(counter, FileLock::Mode::kExclusive, 0600);
    int fd = OpenOwnRegularFile(counter, O_RDWR | O_CREAT, 0600);
    Handle next = kFirstHandle;
    if (fd >= 0) {
        char text[32] = {};
        ssize_t got = pread(fd, text, sizeof text - 1, 0);
        if (got > 0) {
            uint32_t stored = 0;
            std::string_view digits(text, static_cast<size_t>(got));
            while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' '))
                digits.remove_suffix(1);
            if (ParseNumber(digits, stored) && stored >= kFirstHandle)
                next = stored;
        }
    }
    // Skip any number whose files are still present (a counter file removed by hand, another
    // user's windows, or a wrap after four billion windows), so a handle never names two
    // windows at once.
    Handle chosen = 0;
    for (int attempts = 0; attempts < 1000 && chosen == 0; ++attempts) {
        Handle candidate = next;
        next = next == UINT32_MAX ? kFirstHandle : next + 1;
        if (access(RecordPath(candidate).c_str(), F_OK) != 0 &&
            access(EndpointPath(candidate).c_str(), F_OK) != 0)
            chosen = candidate;
    }
    if (fd >= 0) {
        std::string stored = std::to_string(next) + "\n";
        if (ftruncate(fd, 0) != 0 ||
            pwrite(fd, stored.data(), stored.size(), 0) != static_cast<ssize_t>(stored.size()))
            chosen = 0;
        close(fd);
    }
    return chosen;
}

bool WriteRecord(Handle window, const WindowRecord& record) {
    return WriteFileAtomically(RecordPath(window), EncodeRecord(record), 0644);
}

std::optional<WindowRecord> ReadRecord(Handle window, uint32_t* fileOwner) {
    std::string path = RecordPath(window);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    std::string text;
    // Anyone may put files into the station's folder: only a small regular file is read.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 65536;
    if (ok) {
        text.resize(static_cast<size_t>(st.st_size));
        ok = read(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    close(fd);
    if (!ok)
        return std::nullopt;
    if (fileOwner)
        *fileOwner = st.st_uid;
    return DecodeRecord(text);
}

bool RecordOwnerAlive(const WindowRecord& record) {
    return process::IsAlive(record.processId) &&
           process::StartTime(record.processId) == record.processStart;
}

void RemoveRecord(Handle window) {
    unlink(RecordPath(window).c_str());
    unlink(EndpointPath(window).c_str());
}

std::vector<Handle> ListRecordHandles() {
    std::vector<Handle> handles;
    DIR* dir = opendir(StationFolder().c_str());
    if (dir == nullptr)
        return handles;
    while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.size() != 12 || name.substr(8) != ".win")
            continue;
        Handle window = 0;
        auto [end, ec] = std::from_chars(name.data(), name.data() + 8, window, 16);
        if (ec == std::errc() && end == name.data() + 8 && window != 0)
            handles.push_back(window);
    }
    closedir(dir);
    std::sort(handles.begin(), handles.end());
    return handles;
}

}  // namespace vx::win::detail
