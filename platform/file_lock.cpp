/*
 * Takes flock locks on companion files and does the file I/O around them: writing through a
 * temporary file and a rename, and reading whole files. The lock's descriptor lives in the
 * FileLock object, so the lock ends with its scope; failures leave errno for the caller.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vx {

FileLock::FileLock(const std::string& path, Mode mode) {
    const std::string lockPath = path + ".lock";
    fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0)
        return;
    // Others of any user may need to take the same lock; the umask must not stop them.
    fchmod(fd_, 0666);
    // flock blocks until the lock is granted; an EINTR retries, any other error leaves no lock, so
    // locked() is false with errno kept.
    const int op = mode == Mode::kShared ? LOCK_SH : LOCK_EX;
    while (flock(fd_, op) != 0) {
        if (errno == EINTR)
            continue;
        const int saved = errno;
        close(fd_);
        fd_ = -1;
        errno = saved;
        return;
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0)
        close(fd_);  // closing releases the lock
}

bool WriteAll(int fd, const void* buffer, size_t size) {
    const auto* data = static_cast<const char*>(buffer);
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& data, unsigned mode) {
    std::string temp = path + ".XXXXXX";
    // The temporary file sits beside path so the rename stays within one file system and replaces
    // path in one step; mkostemp creates it with mode 0600, hence the fchmod.
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // fsync before the rename puts the data on disk before the name points to it.
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, data.data(), data.size()) && fsync(fd) == 0;
    const int saved = errno;
    if (close(fd) != 0 && ok)
        ok = false;
    if (ok && rename(temp.c_str(), path.c_str()) == 0)
        return true;
    const int err = ok ? errno : saved;
    unlink(temp.c_str());
    errno = err;
    return false;
}

bool ReadWholeFile(const std::string& path, std::string& data) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // data is cleared only once the file is open, so a failed open leaves it as it was.
    data.clear();
    char buffer[16384];
    while (true) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int saved = errno;
            close(fd);
            errno = saved;
            return false;
        }
        if (n == 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

}  // namespace vx
