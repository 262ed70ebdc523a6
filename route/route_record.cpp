#include "route/route_record.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/settings/profile.h"
#include "route/proxy_record.h"
#include "route/route_registration.h"
#include "route/text_utils.h"

namespace vx {

namespace {

constexpr const char* kGamePathKey = "GamePath";
constexpr const char* kLastTickKey = "LastTick";
constexpr const char* kLaunchMarkKey = "LaunchMark";
constexpr size_t kValueBuffer = 256;

// File times come from a clock that advances in steps of a scheduler tick, so two changes
// within one step may leave the same time behind. A copy read while the file's time is that
// recent is used only once: the next call reads the file again.
constexpr long long kSettleNs = 50'000'000;

// Which file, and which version of it, a copy was read from. Every change replaces the file
// by a rename, which gives it a new identity; the times and size catch anything else.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileStamp& other) const {
        return exists == other.exists && device == other.device && inode == other.inode &&
               size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

FileStamp StampOf(const struct stat& st) {
    return FileStamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// A stamp that no file has; nullopt-free so that the copy stays plain data under the flag.
FileStamp MissingStamp() {
    return FileStamp{};
}

bool Settled(const FileStamp& stamp) {
    if (!stamp.exists)
        return true;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long age =
        (static_cast<long long>(now.tv_sec) - stamp.modified.tv_sec) * 1'000'000'000LL +
        (now.tv_nsec - stamp.modified.tv_nsec);
    const long long changeAge =
        (static_cast<long long>(now.tv_sec) - stamp.changed.tv_sec) * 1'000'000'000LL +
        (now.tv_nsec - stamp.changed.tv_nsec);
    return age > kSettleNs && changeAge > kSettleNs;
}

RouteRecord ParseRecord(const std::string& text) {
    RouteRecord record;
    record.gamePath =
        profile::ReadStringFromText(text, kRouteSection, kGamePathKey, "", kValueBuffer);
    record.launchMark =
        profile::ReadStringFromText(text, kRouteSection, kLaunchMarkKey, "", kValueBuffer);
    record.proxy =
        profile::ReadStringFromText(text, kRouteSection, kProxyKey, "", kProxyValueBuffer);
    record.lastTick = StrToIntOpt(profile::ReadStringFromText(text, kRouteSection, kLastTickKey, "",
                                                              kValueBuffer))
                          .value_or(0);
    return record;
}

// Reads the file once; `stamp` tells what was read (a missing file reads as empty).
RouteRecord ReadRecord(const std::string& file, FileStamp& stamp) {
    stamp = MissingStamp();
    // Without blocking, and only a regular file, as every other settings file is read: a pipe
    // or device planted in its place would otherwise hold the routed program at its connect.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    struct stat st {};
    std::string text;
    char buffer[4096];
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (!ok)
        return {};  // stamp stays missing: the next call reads again
    stamp = StampOf(st);
    return ParseRecord(text);
}

struct Cache {
    // Held only while the copy below is looked at or replaced, never across a system call
    // that can wait. Taken by trying: a thread that finds it held (another thread, or the
    // code a signal handler interrupted) reads the file itself instead of waiting.
    std::atomic<bool> busy{false};
    bool valid = false;
    bool settled = false;
    std::string file;
    FileStamp stamp;
    RouteRecord record;
};

Cache& TheCache() {
    static auto* cache = new Cache;  // lives as long as any thread may ask
    return *cache;
}

void ReleaseInChild() {
    // Only the forking thread lives on in the child; another thread's claim died with it.
    TheCache().busy.store(false, std::memory_order_relaxed);
}

bool TryClaim(Cache& cache) {
    return !cache.busy.exchange(true, std::memory_order_acquire);
}

void Release(Cache& cache) {
    cache.busy.store(false, std::memory_order_release);
}

}  // namespace

RouteRecord CurrentRouteRecord() {
    static const int forkHandler = pthread_atfork(nullptr, nullptr, &ReleaseInChild);
    (void)forkHandler;
    const int savedErrno = errno;
    Cache& cache = TheCache();
    const std::string file = RouteFileNameToRead();
    struct stat st {};
    const FileStamp now = stat(file.c_str(), &st) == 0 ? StampOf(st) : MissingStamp();
    if (TryClaim(cache)) {
        if (cache.valid && cache.settled && cache.file == file && cache.stamp == now) {
            RouteRecord copy = cache.record;
            Release(cache);
            errno = savedErrno;
            return copy;
        }
        Release(cache);
    }
    RouteRecord record;
    FileStamp stamp;
    if (now.exists)
        record = ReadRecord(file, stamp);
    if (TryClaim(cache)) {
        cache.valid = true;
        cache.settled = Settled(stamp);
        cache.file = file;
        cache.stamp = stamp;
        cache.record = record;
        Release(cache);
    }
    errno = savedErrno;
    return record;
}

}  // namespace vx
