// Locks on shared files next to other local users and processes: what someone planted in
// place of a lock or counter file is refused and left as it was, no file is made writable
// for others, and a lock held elsewhere, or inherited by a forked child, holds no one up.
#include "platform/core/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/core/paths.h"
#include "platform/settings/profile.h"
#include "platform/winstation/winstation.h"
#include "platform/winstation/winstation_records.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;
constexpr const char* kVictimText = "precious\n";

uint32_t Proc(win::Handle, uint32_t, uint32_t, uint32_t) {
    return 0;
}

struct FileState {
    unsigned mode;
    uid_t owner;
    std::string text;
    bool operator==(const FileState&) const = default;
};

void PrintTo(const FileState& state, std::ostream* out) {
    *out << "mode " << std::oct << state.mode << std::dec << ", owner " << state.owner << ", \""
         << state.text << "\"";
}

FileState StateOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return {st.st_mode & 07777u, st.st_uid, test::ReadTextFile(path)};
}

// Puts something other than a plain file of ours at `path`.
struct Plant {
    const char* name;
    bool needsRoot;
    std::function<void(const std::string& path, const std::string& victim)> make;
};

const std::vector<Plant>& Plants() {
    static const std::vector<Plant> plants = {
        {"link to another file", false,
         [](const std::string& path, const std::string& victim) {
             ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
         }},
        {"second name of another file", false,
         [](const std::string& path, const std::string& victim) {
             ASSERT_EQ(link(victim.c_str(), path.c_str()), 0);
         }},
        {"named pipe", false,
         [](const std::string& path, const std::string&) {
             ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
         }},
        {"folder", false,
         [](const std::string& path, const std::string&) {
             ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
         }},
        {"file of another user", true,
         [](const std::string& path, const std::string&) {
             test::WriteTextFile(path, "");
             ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
             ASSERT_EQ(chmod(path.c_str(), 0666), 0);
         }},
    };
    return plants;
}

class SharedFileLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        victim_ = system_.root() + "victim";
        test::WriteTextFile(victim_, kVictimText);
        ASSERT_EQ(chmod(victim_.c_str(), 0600), 0);
        before_ = StateOf(victim_);
        // Modes are requested as they are meant; nothing may rely on a umask to narrow them.
        oldMask_ = umask(0);
    }
    void TearDown() override { umask(oldMask_); }

    test::IsolatedSystem system_;
    std::string victim_;
    FileState before_;
    mode_t oldMask_ = 022;
};

TEST_F(SharedFileLockTest, PlantedLockFilesAreRefusedAndLeftAsTheyWere) {
    for (const Plant& plant : Plants()) {
        SCOPED_TRACE(plant.name);
        if (plant.needsRoot && geteuid() != 0)
            continue;
        const std::string file = system_.systemDir() + "Vexalon.dat";
        fs::remove_all(file + ".lock");
        plant.make(file + ".lock", victim_);
        const auto start = Clock::now();
        EXPECT_FALSE(profile::WriteString(file, "Route", "LastTick", "1"));
        {
            FileLock lock(file, FileLock::Mode::kExclusive);
            EXPECT_FALSE(lock.locked());
        }
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "waited on a planted file";
        EXPECT_EQ(StateOf(victim_), before_);
    }
}

TEST_F(SharedFileLockTest, LockFilesAndTheHandleCounterAreNotWritableByOthers) {
    ASSERT_TRUE(win::FindWindowClass("VxLockTest") ||
                win::RegisterWindowClass("VxLockTest", &Proc));
    const win::Handle window = win::CreateWindow("VxLockTest", "first");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(profile::WriteString(system_.systemDir() + "Vexalon.dat", "Route", "A", "1"));
    std::vector<std::string> checked;
    for (const std::string& folder : {win::detail::StationFolder(), system_.systemDir()}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename();
            if (name.find(".win") != std::string::npos || name.find(".sock") != std::string::npos ||
                name == "Vexalon.dat")
                continue;
            struct stat st {};
            ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
            EXPECT_EQ(st.st_uid, geteuid()) << name;
            EXPECT_EQ(st.st_mode & 0022u, 0u) << name << " is writable by others";
            checked.push_back(name);
        }
    }
    // The counter, its lock and the registration's lock.
    EXPECT_GE(checked.size(), 3u);
    win::DestroyWindow(window);
}

// Another user may put anything into the station's folder under the names of the handle
// counter and its lock: windows are still made, with distinct handles, and nothing else
// changes.
TEST_F(SharedFileLockTest, PlantedHandleCounterFilesAreRefusedAndWindowsStillMade) {
    ASSERT_TRUE(win::FindWindowClass("VxLockTest") ||
                win::RegisterWindowClass("VxLockTest", &Proc));
    const win::Handle first = win::CreateWindow("VxLockTest", "first");
    ASSERT_NE(first, 0u);
    std::vector<std::string> counterFiles;
    for (const auto& entry : fs::directory_iterator(win::detail::StationFolder())) {
        const std::string name = entry.path().filename();
        if (name.rfind("next-handle", 0) == 0)
            counterFiles.push_back(entry.path());
    }
    ASSERT_FALSE(counterFiles.empty());
    std::vector<win::Handle> made = {first};
    for (const Plant& plant : Plants()) {
        SCOPED_TRACE(plant.name);
        if (plant.needsRoot && geteuid() != 0)
            continue;
        for (const std::string& path : counterFiles) {
            fs::remove_all(path);
            plant.make(path, victim_);
        }
        const auto start = Clock::now();
        const win::Handle window = win::CreateWindow("VxLockTest", plant.name);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
        ASSERT_NE(window, 0u);
        for (win::Handle other : made) EXPECT_NE(window, other);
        made.push_back(window);
        EXPECT_EQ(StateOf(victim_), before_);
    }
    for (win::Handle window : made) win::DestroyWindow(window);
}

// Any user who can open a lock file can hold it for good: a lock held elsewhere costs at
// most the process's limit, once, and the change it guards is left out.
TEST_F(SharedFileLockTest, ALockHeldElsewhereIsWaitedForOnlyUpToTheLimit) {
    SetFileLockWaitLimit(std::chrono::milliseconds(1000));
    ASSERT_TRUE(win::FindWindowClass("VxLockTest") ||
                win::RegisterWindowClass("VxLockTest", &Proc));
    const win::Handle first = win::CreateWindow("VxLockTest", "first");
    ASSERT_NE(first, 0u);
    const std::string file = system_.systemDir() + "Vexalon.dat";
    ASSERT_TRUE(profile::WriteString(file, "Route", "A", "1"));
    std::vector<test::ChildProcess> holders;
    for (const std::string& folder : {win::detail::StationFolder(), system_.systemDir()}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".lock")
                holders.emplace_back(
                    std::vector<std::string>{"flock", "-x", entry.path(), "sleep", "60"});
        }
    }
    ASSERT_EQ(holders.size(), 2u);
    const std::string lockFile = file + ".lock";
    ASSERT_TRUE(test::WaitUntil([&] {
        const int fd = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
        close(fd);
        return held;
    }));

    auto start = Clock::now();
    EXPECT_FALSE(profile::WriteString(file, "Route", "A", "2"));
    const auto firstWait = Clock::now() - start;
    EXPECT_GE(firstWait, std::chrono::milliseconds(900));
    EXPECT_LT(firstWait, std::chrono::seconds(3));
    start = Clock::now();
    {
        FileLock again(file, FileLock::Mode::kShared);
        EXPECT_FALSE(again.locked());
        EXPECT_EQ(errno, ETIMEDOUT);
    }
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500)) << "waited a second time";
    EXPECT_EQ(profile::ReadString(file, "Route", "A", "", 16), "1");

    // The handle counter's lock costs its wait too, and the window is still made.
    start = Clock::now();
    const win::Handle second = win::CreateWindow("VxLockTest", "second");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    win::DestroyWindow(first);
    win::DestroyWindow(second);
    SetFileLockWaitLimit(kOwnProgramLockWait);
}

// flock belongs to the open file, which a forked child shares: a child that goes on living
// must not keep the lock once the parent lets it go.
TEST_F(SharedFileLockTest, AForkedChildDoesNotKeepItsParentsLock) {
    const std::string file = system_.systemDir() + "Vexalon.dat";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = -1;
    {
        FileLock lock(file, FileLock::Mode::kExclusive);
        ASSERT_TRUE(lock.locked());
        child = fork();
        if (child == 0) {
            close(ready[0]);
            (void)!write(ready[1], "x", 1);
            sleep(20);
            _exit(0);
        }
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
    }
    const int fd = open((file + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the child still holds the lock";
    close(fd);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// A pipe or a folder planted where a settings file belongs is refused at once: opening a
// FIFO for reading would otherwise wait for a writer that never comes.
TEST(ReadWholeFileTest, OnlyRegularFilesAreRead) {
    test::IsolatedSystem system;
    const std::string folder = paths::SystemFolder();
    const std::string fifo = folder + "Vexalon.dat";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string data = "old";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ReadWholeFile(fifo, data));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(ReadWholeFile(folder, data));

    const std::string regular = folder + "Vexalon.ini";
    ASSERT_TRUE(WriteFileAtomically(regular, "[System]\nLogFile=1\n"));
    ASSERT_TRUE(ReadWholeFile(regular, data));
    EXPECT_EQ(data, "[System]\nLogFile=1\n");
}

// A write whose flush is left for later is still whole and visible at once, with its mode;
// the later flush reaches the file itself and never a link planted in its place.
TEST(WriteFileAtomicallyTest, ADeferredWriteIsReadAtOnceAndFlushedLater) {
    test::TempDir dir;
    const std::string file = dir.File("Vexalon.dat");
    ASSERT_TRUE(WriteFileAtomically(file, "[Route]\nGamePath=/old\n", 0640));
    ASSERT_TRUE(WriteFileAtomically(file, "[Route]\nGamePath=/new\n", 0640, Durability::kDeferred));
    std::string data;
    ASSERT_TRUE(ReadWholeFile(file, data));
    EXPECT_EQ(data, "[Route]\nGamePath=/new\n");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left beside it";

    ASSERT_EQ(symlink(file.c_str(), dir.File("link").c_str()), 0);
    struct Case {
        std::string path;
        bool flushed;
        int error;
    };
    for (const Case& c : {Case{file, true, 0}, Case{dir.File("link"), false, ELOOP},
                          Case{dir.File("missing"), false, ENOENT}}) {
        errno = 0;
        EXPECT_EQ(FlushFile(c.path), c.flushed) << c.path;
        if (!c.flushed) {
            EXPECT_EQ(errno, c.error) << c.path;
        }
    }
}

}  // namespace
}  // namespace vx
