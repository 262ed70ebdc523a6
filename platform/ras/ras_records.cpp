/*
 * Keeps one ini record per connection in the record folder. Each file is named by its handle as
 * eight hex digits plus ".conn", so any process can find every connection by listing the folder.
 * ReserveHandle claims a handle by creating its empty file exclusively, WriteRecord fills it,
 * ReadRecord parses it back, and RemoveRecord deletes it along with the socket and log it names.
 * IsGenuine and OwnerAlive compare stored process ids together with their start times, so a
 * recycled pid is not mistaken for the recorded client or owner.
 */
#include "platform/ras/ras_records.h"

#include <fcntl.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/core/paths.h"
#include "platform/core/process.h"
#include "platform/settings/profile.h"

namespace vx::ras {

namespace {

constexpr const char* kSection = "Connection";
constexpr const char* kSuffix = ".conn";

// Parses base-10 text; text that does not start with a number gives 0, so a missing or garbled Pid
// makes ReadRecord drop the record.
uint64_t ToNumber(const std::string& text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    return end == text.c_str() ? 0 : static_cast<uint64_t>(value);
}

}  // namespace

std::string RecordFolder() {
    const std::string folder = paths::RuntimeFolder() + "ras/";
    // Management sockets live here: only their owner may reach them.
    paths::EnsureFolder(folder, 0700);
    return folder;
}

// Nine bytes hold eight hex digits plus the NUL. Output is zero-padded lower case, so 0x1A2B gives
// "00001a2b".
std::string HandleText(ConnHandle handle) {
    char text[9];
    std::snprintf(text, sizeof(text), "%08" PRIx32, handle);
    return text;
}

std::string RecordFile(ConnHandle handle) {
    return RecordFolder() + HandleText(handle) + kSuffix;
}

// O_CREAT|O_EXCL makes the claim atomic across processes: if two dialers pick the same number,
// only one create succeeds. The range keeps every name at exactly eight hex digits. Up to 100
// numbers are tried. The result is 0 once the tries run out, or at once on any failure other than
// EEXIST.
ConnHandle ReserveHandle() {
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<ConnHandle> pick(0x10000, 0x7FFFFFFF);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const ConnHandle handle = pick(random);
        const int fd =
            ::open(RecordFile(handle).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return handle;
        }
        if (errno != EEXIST)
            return 0;
    }
    return 0;
}

// Rewrites every field on each call, so one record carries the latest state, error and addresses
// together.
bool WriteRecord(const DialRecord& r) {
    return profile::WriteSection(
        RecordFile(r.handle), kSection,
        {"Entry=" + r.entry, "Phonebook=" + r.phonebook, "Device=" + r.device,
         "Program=" + r.program, "Socket=" + r.socket, "Log=" + r.log,
         "Pid=" + std::to_string(r.pid), "StartTime=" + std::to_string(r.startTime),
         "Owner=" + std::to_string(r.ownerPid),
         "OwnerStartTime=" + std::to_string(r.ownerStartTime), "State=" + std::to_string(r.state),
         "Error=" + std::to_string(r.error), "LocalAddress=" + r.localAddress,
         "ServerAddress=" + r.serverAddress});
}

std::optional<DialRecord> ReadRecord(ConnHandle handle) {
    const std::string file = RecordFile(handle);
    // A missing file gives nullopt. Lines without '=' and unknown keys are ignored, and only the
    // first '=' splits, so a value may itself contain '='.
    if (access(file.c_str(), F_OK) != 0)
        return std::nullopt;
    DialRecord r;
    r.handle = handle;
    for (const std::string& line : profile::SectionLines(file, kSection)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "Entry")
            r.entry = value;
        else if (key == "Phonebook")
            r.phonebook = value;
        else if (key == "Device")
            r.device = value;
        else if (key == "Program")
            r.program = value;
        else if (key == "Socket")
            r.socket = value;
        else if (key == "Log")
            r.log = value;
        else if (key == "Pid")
            r.pid = static_cast<uint32_t>(ToNumber(value));
        else if (key == "StartTime")
            r.startTime = ToNumber(value);
        else if (key == "Owner")
            r.ownerPid = static_cast<uint32_t>(ToNumber(value));
        else if (key == "OwnerStartTime")
            r.ownerStartTime = ToNumber(value);
        else if (key == "State")
            r.state = static_cast<uint32_t>(ToNumber(value));
        else if (key == "Error")
            r.error = static_cast<ErrorCode>(ToNumber(value));
        else if (key == "LocalAddress")
            r.localAddress = value;
        else if (key == "ServerAddress")
            r.serverAddress = value;
    }
    // A file that ReserveHandle has created but WriteRecord has not yet filled has no Pid, so it
    // reads as absent.
    if (r.pid == 0)
        return std::nullopt;
    return r;
}

std::vector<ConnHandle> ListHandles() {
    std::vector<ConnHandle> handles;
    DIR* dir = opendir(RecordFolder().c_str());
    if (dir == nullptr)
        return handles;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // Only names of exactly thirteen characters ending in ".conn" count. For example,
        // "0001abcd.conn" gives 0x1abcd.
        if (name.size() != 8 + std::char_traits<char>::length(kSuffix) || name.substr(8) != kSuffix)
            continue;
        char* end = nullptr;
        const std::string digits = name.substr(0, 8);
        const unsigned long value = std::strtoul(digits.c_str(), &end, 16);
        // *end == '\0' rejects names whose first eight characters are not all hex digits.
        if (*end == '\0' && value >= 2)
            handles.push_back(static_cast<ConnHandle>(value));
    }
    closedir(dir);
    // Sorted ascending, so callers get the handles ordered by number.
    std::sort(handles.begin(), handles.end());
    return handles;
}

void RemoveRecordFile(ConnHandle handle) {
    ::unlink(RecordFile(handle).c_str());
}

void RemoveRecord(const DialRecord& record) {
    // Only files inside the record folder are removed, whatever the record says.
    const std::string folder = RecordFolder();
    // A socket or log path outside the folder, or one containing "/..", is left in place; only the
    // record file itself is always unlinked.
    for (const std::string* path : {&record.socket, &record.log})
        if (!path->empty() && path->rfind(folder, 0) == 0 && path->find("/..") == std::string::npos)
            ::unlink(path->c_str());
    RemoveRecordFile(record.handle);
}

// All three must match: the pid, its start time and its executable. A reused pid has a different
// start time, and an exited but unreaped client shows no executable, so it compares unequal to
// program.
bool IsGenuine(const DialRecord& record) {
    if (record.pid == 0 || record.startTime == 0 || record.program.empty())
        return false;
    if (process::StartTime(record.pid) != record.startTime)
        return false;
    // A process that has ended but is not yet reaped shows no executable.
    return process::ExecutablePath(record.pid) == record.program;
}

// The owner counts as alive only while the same pid still has the recorded start time, so a
// recycled owner pid is not taken for the owner.
bool OwnerAlive(const DialRecord& record) {
    return record.ownerPid != 0 && process::IsAlive(record.ownerPid) &&
           process::StartTime(record.ownerPid) == record.ownerStartTime;
}

}  // namespace vx::ras
