#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vx {

// An advisory lock (flock) on a companion file "<path>.lock", held for the life of the
// object. Shared files are changed by many processes; every read-modify-write runs under
// it. The companion file is never replaced, so the lock survives atomic renames of `path`.
//
// The lock is taken inside other people's programs, next to other local users:
// - the wait is bounded (FileLockWaitLimit): after it the object is not locked (errno
//   ETIMEDOUT) and the caller goes on without its update; a lock found held that long is
//   then only tried, not waited for, for a while, so a process pays the wait once and not
//   at every call;
// - the companion file is opened without following a link and used only when it is a
//   regular file with one name, owned by the caller's user or root (errno EPERM otherwise);
//   a new one gets `mode` less the umask, and no file's mode is ever changed;
// - a child forked while the lock is held does not hold it: its copy of the descriptor is
//   closed in the child at once.
class FileLock {
public:
    enum class Mode { kShared, kExclusive };
    FileLock(const std::string& path, Mode mode, unsigned fileMode = 0644);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    int slot_ = -1;  // where the descriptor is registered for closing in a forked child
};

// How long a lock is waited for in this process. Programs that change shared files as their
// work wait long enough to outlast any honest holder under load; a module inside another
// program shortens it, since a thread of that program waits meanwhile.
inline constexpr std::chrono::milliseconds kOwnProgramLockWait{10000};
void SetFileLockWaitLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds FileLockWaitLimit();

// Where a lock that is given up on or refused is reported, once per process and reason;
// nullptr drops the reports.
using FileLockLogSink = void (*)(std::string_view line);
void SetFileLockLogSink(FileLockLogSink sink);

// Opens an existing or new file in a folder others may write to: without following a link,
// without blocking on a FIFO, and only when it is a regular file with one name owned by the
// caller's user or root. -1 with errno set (EPERM for a file that is not ours).
int OpenOwnRegularFile(const std::string& path, int flags, unsigned mode);

// Whether a write waits until its data is on the disk (survives a power cut) or leaves that
// to a later FlushFile. Either way readers see the new contents at once, and the file
// survives the writing program's crash: only the machine's own end can lose a deferred
// write, and then, after a rename over an existing file, the file system keeps the old or
// the new contents on ext4 and btrfs.
enum class Durability { kFlushed, kDeferred };

// Writes `data` to a temporary file beside `path` and renames it over `path`, so readers
// see the old or the new file and never a half-written one. Returns false (errno set) on
// failure, leaving `path` unchanged.
bool WriteFileAtomically(const std::string& path, const std::string& data, unsigned mode = 0644,
                         Durability durability = Durability::kFlushed);

// Puts what was written to `path` (without following a link) and its name in its folder on
// the disk; false with errno set when the file cannot be opened or flushed.
bool FlushFile(const std::string& path);

// Writes all of `data` to a descriptor, resuming after interruptions and short writes;
// false with errno set on failure.
bool WriteAll(int fd, const void* data, size_t size);

// Reads a whole file; false when it cannot be opened or read (errno set).
bool ReadWholeFile(const std::string& path, std::string& data);

}  // namespace vx
