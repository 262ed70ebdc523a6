#pragma once

#include <functional>
#include <string>
#include <vector>

// Downloaded files wait in the program's folder under their final name plus ".$$$", in the
// compressed file form; applying them turns each into its final file and keeps the
// previous version beside it with ".old" appended.
namespace vx::app {

inline constexpr const char* kDownloadSuffix = ".$$$";
inline constexpr const char* kBackupSuffix = ".old";
inline constexpr const char* kProgramUpdatedText = "程序已经更新，按确认重新运行本程序";

struct UpdateOutcome {
    std::vector<std::string> applied;  // final names, in the order they were applied
    std::vector<std::string> failed;   // final names whose download could not be applied
    bool programReplaced = false;      // one of them was the running program's own file
};

// Applies every "*.$$$" file of `folder` (ending in '/'). `progress` hears each final name
// before it is applied. A download that does not decompress leaves the final file and its
// backup as they were, is logged at level Error and removed (the next sign-in fetches it
// again). `programFile` is the running program's own file name, compared ignoring case.
UpdateOutcome ApplyUpdates(const std::string& folder, const std::string& programFile,
                           const std::function<void(const std::string&)>& progress = {});

// Applies the updates of the program's folder; when the program itself was replaced, shows
// kProgramUpdatedText and restarts with "-restart" (does not return).
UpdateOutcome ApplyUpdatesAndRestart(const std::function<void(const std::string&)>& progress);

// Starts the program file (empty: the running one) again with " -restart" and ends this
// process with code 0.
[[noreturn]] void RestartSelf(const std::string& programFile = {});

}  // namespace vx::app
