#pragma once

#include <string>

namespace vx {

// An advisory lock (flock) on a companion file "<path>.lock", held for the life of the
// object. Shared files are changed by many processes; every read-modify-write runs under
// it. The companion file is never replaced, so the lock survives atomic renames of `path`.
class FileLock {
public:
    enum class Mode { kShared, kExclusive };
    FileLock(const std::string& path, Mode mode);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Writes `data` to a temporary file beside `path` and renames it over `path`, so readers
// see the old or the new file and never a half-written one. Returns false (errno set) on
// failure, leaving `path` unchanged.
bool WriteFileAtomically(const std::string& path, const std::string& data, unsigned mode = 0644);

// Writes all of `data` to a descriptor, resuming after interruptions and short writes;
// false with errno set on failure.
bool WriteAll(int fd, const void* data, size_t size);

// Reads a whole file; false when it cannot be opened or read (errno set).
bool ReadWholeFile(const std::string& path, std::string& data);

}  // namespace vx
