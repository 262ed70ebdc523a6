/*
 * MachineGameProcessView snapshots the machine's processes, skipping ended ones and any whose
 * /proc entry cannot be stat'ed. GameProcessTable keeps every process it has counted from one
 * Check to the next, keyed by pid and start time. Each Check marks the known entries alive when
 * seen, repeatedly adopts children of alive entries, and then adds any unknown process of the user
 * that matches by name, folder or mark. It answers whether any counted process still lives.
 */
#include "games/game_processes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/core/process.h"
#include "route/route_registration.h"

namespace vx::games {
namespace {

// The kernel's command name is cut to 15 bytes, so a name is compared by its first 15 bytes:
// "averylonggamename" matches a commandName of "averylonggamena".
constexpr size_t kCommandNameMax = 15;

bool NameMatches(const std::vector<std::string>& names, const ProcessSample& sample) {
    for (const std::string& name : names) {
        if (name == sample.exeName)
            return true;
        // A script runs under its interpreter's executable; the kernel names the process
        // after the script, cut short.
        if (!sample.commandName.empty() && name.substr(0, kCommandNameMax) == sample.commandName)
            return true;
    }
    return false;
}

}  // namespace

uint32_t CurrentUserId() {
    return static_cast<uint32_t>(getuid());
}

GameProcessView MachineGameProcessView() {
    GameProcessView view;
    view.processes = [] {
        std::vector<ProcessSample> samples;
        for (const process::ProcessEntry& entry : process::SnapshotProcesses()) {
            // A process that has ended but not been waited for is no longer the game.
            if (entry.state == 'Z' || entry.state == 'X' || entry.state == 'x')
                continue;
            ProcessSample sample;
            sample.pid = entry.pid;
            sample.parentPid = entry.parentPid;
            sample.startTime = entry.startTime;
            sample.exeName = entry.exeName;
            sample.commandName = entry.commandName;
            struct stat info {};
            // The owner comes from the /proc/<pid> entry; a process that ends between the snapshot
            // and the stat is skipped.
            if (stat(("/proc/" + std::to_string(entry.pid)).c_str(), &info) != 0)
                continue;
            sample.uid = info.st_uid;
            samples.push_back(std::move(sample));
        }
        return samples;
    };
    view.executablePath = [](uint32_t pid) { return process::ExecutablePath(pid); };
    view.launchMark = [](uint32_t pid) { return ProcessLaunchMark(pid); };
    return view;
}

GameProcessTable::GameProcessTable(uint32_t seedPid, GameIdentity game) : game_(std::move(game)) {
    // With a zero seed the table starts empty and can find the game only by name, folder or mark.
    if (seedPid != 0)
        entries_.push_back({seedPid, 0, false});
}

// The first sample with the seed's pid lends the seed its start time. After that, only that pid
// together with that start time matches, so a reused id counts as a new process.
GameProcessTable::Entry* GameProcessTable::Find(uint32_t pid, uint64_t startTime) {
    for (Entry& entry : entries_) {
        if (entry.pid != pid)
            continue;
        if (entry.startTime == 0)
            entry.startTime = startTime;  // the seed, seen for the first time
        if (entry.startTime == startTime)
            return &entry;
    }
    return nullptr;
}

bool GameProcessTable::BelongsByItself(const ProcessSample& sample,
                                       const GameProcessView& view) const {
    // The owner test comes first, so another user's process never counts by name, folder or mark.
    // Descendants adopted in Check skip this test.
    if (sample.uid != game_.uid)
        return false;
    if (NameMatches(game_.names, sample))
        return true;
    if (!game_.folder.empty() && view.executablePath) {
        const std::string path = view.executablePath(sample.pid);
        // This is a prefix test against a folder ending in '/', so "/games/x/" does not match
        // "/games/xy/bin".
        if (path.compare(0, game_.folder.size(), game_.folder) == 0)
            return true;
    }
    return !game_.launchMark.empty() && view.launchMark &&
           view.launchMark(sample.pid) == game_.launchMark;
}

bool GameProcessTable::Check(const GameProcessView& view) {
    // Every entry starts a check as dead. Entries are never removed, so ended processes stay
    // listed in Known.
    for (Entry& entry : entries_) entry.alive = false;
    std::vector<ProcessSample> samples =
        view.processes ? view.processes() : std::vector<ProcessSample>{};
    std::vector<const ProcessSample*> unknown;
    for (const ProcessSample& sample : samples) {
        // A known pid whose start time differs is treated as unknown, as a new process reusing the
        // id.
        if (Entry* entry = Find(sample.pid, sample.startTime))
            entry->alive = true;
        else
            unknown.push_back(&sample);
    }
    // A child can carry a smaller id than its parent once ids wrap, so descendants are
    // looked for until a pass finds none.
    for (bool found = true; found;) {
        found = false;
        for (auto it = unknown.begin(); it != unknown.end();) {
            const ProcessSample& sample = **it;
            const bool childOfGame =
                std::any_of(entries_.begin(), entries_.end(),
                            [&](const Entry& e) { return e.alive && e.pid == sample.parentPid; });
            // Children are adopted as alive, so their own children can be found on the next pass;
            // the loop ends when a pass adds none.
            if (childOfGame) {
                entries_.push_back({sample.pid, sample.startTime, true});
                it = unknown.erase(it);
                found = true;
            } else {
                ++it;
            }
        }
    }
    // Self-standing matches are tested only on what the descendant passes left. Their own children
    // are found from the next Check on.
    for (const ProcessSample* sample : unknown) {
        if (BelongsByItself(*sample, view))
            entries_.push_back({sample->pid, sample->startTime, true});
    }
    return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.alive; });
}

std::vector<uint32_t> GameProcessTable::Known() const {
    std::vector<uint32_t> pids;
    for (const Entry& entry : entries_) pids.push_back(entry.pid);
    return pids;
}

}  // namespace vx::games
