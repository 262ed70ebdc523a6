#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Which processes of the machine belong to a started game: the process the launch started,
// whatever descends from it, processes whose program name is one of the game folder's
// programs, processes whose executable lies in the game folder, and processes carrying the
// launch mark of the game's registration, the last three only among the user's own
// processes. Once seen, a process stays the game's until it ends.
namespace vx::games {

struct ProcessSample {
    uint32_t pid = 0;
    uint32_t parentPid = 0;
    uint64_t startTime = 0;   // with the id, names one process for good
    std::string exeName;      // the executable's file name
    std::string commandName;  // the kernel's name: a script's own name, cut to 15 bytes
    uint32_t uid = 0;         // the owner
};

// Where the table looks; the machine's own by default, a fixture in tests.
struct GameProcessView {
    // Every living process; ended ones awaiting their parent's wait are left out.
    std::function<std::vector<ProcessSample>()> processes;
    std::function<std::string(uint32_t pid)> executablePath;
    std::function<std::string(uint32_t pid)> launchMark;
};
GameProcessView MachineGameProcessView();

uint32_t CurrentUserId();

struct GameIdentity {
    std::string folder;              // ends in '/'
    std::vector<std::string> names;  // programs of the folder (GameProgramNames)
    std::string launchMark;          // of the registration; empty: none
    // Whose processes may count by name, folder or mark: another user's program of the
    // same name is not this user's game.
    uint32_t uid = CurrentUserId();
};

class GameProcessTable {
public:
    // `seedPid` is the process the launch started; its start time is taken from the first
    // check that sees it.
    GameProcessTable(uint32_t seedPid, GameIdentity game);

    // One look at the machine: true when a process of the game lives.
    bool Check(const GameProcessView& view);

    // Every process id the table has counted, in the order they were found.
    std::vector<uint32_t> Known() const;

private:
    struct Entry {
        uint32_t pid;
        uint64_t startTime;  // 0 for the seed until it is seen
        bool alive;
    };
    Entry* Find(uint32_t pid, uint64_t startTime);
    bool BelongsByItself(const ProcessSample& sample, const GameProcessView& view) const;

    GameIdentity game_;
    std::vector<Entry> entries_;
};

}  // namespace vx::games
