#include "platform/core/file_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>

namespace vx {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Descriptors of held locks, plus one, so that a forked child can close its copies: a flock
// belongs to the open file, which the child shares, so a child that lived on would hold the
// lock for everyone else. A fixed table needs no lock of its own.
constexpr int kHeldSlots = 64;
std::atomic<int> gHeld[kHeldSlots];

void CloseHeldInChild() {
    for (auto& slot : gHeld) {
        if (const int held = slot.exchange(0); held != 0)
            close(held - 1);
    }
}

int RegisterHeld(int fd) {
    static const int handlers = pthread_atfork(nullptr, nullptr, &CloseHeldInChild);
    (void)handlers;
    for (int i = 0; i < kHeldSlots; ++i) {
        int empty = 0;
        if (gHeld[i].compare_exchange_strong(empty, fd + 1))
            return i;
    }
    return -1;  // more locks at once than ever expected: this one stays with a child
}

// False when a forked child's handler closed the descriptor already.
bool UnregisterHeld(int slot, int fd) {
    if (slot < 0)
        return true;
    int mine = fd + 1;
    return gHeld[slot].compare_exchange_strong(mine, 0);
}

std::atomic<int64_t> gWaitLimitMs{kOwnProgramLockWait.count()};
std::atomic<FileLockLogSink> gLogSink{nullptr};
std::atomic<bool> gReportedStall{false};
std::atomic<bool> gReportedRefusal{false};

void ReportOnce(std::atomic<bool>& reported, const std::string& line) {
    if (reported.exchange(true))
        return;
    if (FileLockLogSink sink = gLogSink.load())
        sink(line);
}

// The lock that was last given up on, and until when it is only tried. Any user who can
// open a lock file can hold it; without this a program would pay the wait at every change.
constexpr std::chrono::seconds kStallMemory{10};
std::atomic<size_t> gStalledPath{0};
std::atomic<int64_t> gStalledUntil{0};

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
}

bool RecentlyStalled(size_t pathHash) {
    return gStalledPath.load() == pathHash && NowMs() < gStalledUntil.load();
}

void RememberStall(size_t pathHash) {
    gStalledUntil.store(NowMs() + std::chrono::milliseconds(kStallMemory).count());
    gStalledPath.store(pathHash);
}

}  // namespace

void SetFileLockWaitLimit(std::chrono::milliseconds limit) {
    gWaitLimitMs.store(limit.count());
}

std::chrono::milliseconds FileLockWaitLimit() {
    return std::chrono::milliseconds(gWaitLimitMs.load());
}

void SetFileLockLogSink(FileLockLogSink sink) {
    gLogSink.store(sink);
}

int OpenOwnRegularFile(const std::string& path, int flags, unsigned mode) {
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st {};
    // A second name would let whoever made it point the file at something else of ours.
    const bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                      (st.st_uid == geteuid() || st.st_uid == 0);
    if (!ours) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

FileLock::FileLock(const std::string& path, Mode mode, unsigned fileMode) {
    const std::string lockPath = path + ".lock";
    // Reading is enough to lock; a file of root's that others may read serves them too.
    fd_ = OpenOwnRegularFile(lockPath, O_RDONLY | O_CREAT, fileMode);
    if (fd_ < 0) {
        const int err = errno;
        if (err == EPERM || err == ELOOP)
            ReportOnce(gReportedRefusal,
                       "lock file " + lockPath + " refused: not a regular file of this user");
        errno = err;
        return;
    }
    slot_ = RegisterHeld(fd_);
    const size_t pathHash = std::hash<std::string>{}(lockPath);
    // Only a game gives up waiting for a while after one stall: it must not pay a second's
    // delay on every socket. The program's own writes wait each time, so that a busy moment
    // (many writers, a slow disk) never turns into one failed save after another.
    const std::chrono::milliseconds limit = FileLockWaitLimit();
    const bool skipAfterStall = limit < kOwnProgramLockWait;
    const std::chrono::milliseconds wait =
        skipAfterStall && RecentlyStalled(pathHash) ? std::chrono::milliseconds(0) : limit;
    const int op = (mode == Mode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    const auto deadline = SteadyClock::now() + wait;
    // flock cannot wait with a limit, so the lock is tried again and again. A holder that
    // takes it anew right after releasing it leaves a gap of microseconds: short pauses find
    // it, where long ones would leave the waiter out for as long as that holder works.
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        if (flock(fd_, op) == 0)
            return;
        const int err = errno;
        if (err == EINTR)
            continue;
        if (err == EWOULDBLOCK && SteadyClock::now() < deadline) {
            const timespec delay{0, static_cast<long>(pause.count()) * 1000L};
            nanosleep(&delay, nullptr);
            pause = std::min(pause * 2, std::chrono::microseconds(500));
            continue;
        }
        if (UnregisterHeld(slot_, fd_))
            close(fd_);
        fd_ = -1;
        if (err == EWOULDBLOCK) {
            RememberStall(pathHash);
            ReportOnce(gReportedStall, "lock " + lockPath + " held by another process for " +
                                           std::to_string(wait.count()) +
                                           " ms: going on without the change");
            errno = ETIMEDOUT;
        } else {
            errno = err;
        }
        return;
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0 && UnregisterHeld(slot_, fd_))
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

bool WriteFileAtomically(const std::string& path, const std::string& data, unsigned mode,
                         Durability durability) {
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, data.data(), data.size()) &&
              (durability == Durability::kDeferred || fsync(fd) == 0);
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

bool FlushFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool fileFlushed = fsync(fd) == 0;
    const int fileError = errno;
    close(fd);
    if (!fileFlushed) {
        errno = fileError;
        return false;
    }
    // The rename that put the file there is an entry of its folder.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool folderFlushed = fsync(dir) == 0;
    const int folderError = errno;
    close(dir);
    errno = folderError;
    return folderFlushed;
}

bool ReadWholeFile(const std::string& path, std::string& data) {
    // Without blocking: a pipe or device planted where a settings file belongs would
    // otherwise hold the reader (a routed game among them) for good.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return false;
    }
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
