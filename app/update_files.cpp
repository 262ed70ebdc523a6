/*
 * Turns the downloaded compressed files of a folder into their final files. DownloadedFiles lists
 * the candidates in sorted order, ApplyUpdates hands each one to ApplyOne and records whether it
 * was applied or failed and whether the running program's file was among them.
 * ApplyUpdatesAndRestart picks the folder by the install layout and, when the program's own file
 * was replaced, shows the notice and calls RestartSelf, which ends the process. ApplyOne
 * decompresses to a ".new" file, moves the old file to its backup and only then renames the new
 * one into place.
 */
#include "app/update_files.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "client/wire/compressed_file.h"
#include "platform/core/paths.h"
#include "platform/shell/shell_launch.h"
#include "route/dialog_service.h"
#include "route/log.h"

namespace vx::app {
namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
    // Strictly longer than the suffix: a file named just ".$$$" is skipped, since it would give an
    // empty final name.
    return text.size() > suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> DownloadedFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    // readdir's order is unspecified; the sort below makes files apply in name order. `folder`
    // must end in '/', as the paths are joined by plain concatenation.
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (!EndsWith(name, kDownloadSuffix))
            continue;
        struct stat info;
        // lstat does not follow links, so a symbolic link named like a download is skipped, as are
        // folders.
        if (lstat((folder + name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void LogError(const std::string& what, int err) {
    WriteLog(LogLevel::Error, what + ": " + ErrorText(static_cast<ErrorCode>(err)));
}

// The final file is only touched once the new content sits complete beside it: a download
// that does not decompress leaves the old program or data file in place.
bool ApplyOne(const std::string& folder, const std::string& downloadName) {
    std::string download = folder + downloadName;
    // "vexalon.$$$" gives "vexalon"; the staged ".new" file sits beside the final one, so the
    // renames below stay in one folder.
    std::string finalName =
        downloadName.substr(0, downloadName.size() - std::strlen(kDownloadSuffix));
    std::string finalPath = folder + finalName;
    std::string backupPath = finalPath + kBackupSuffix;
    std::string staged = finalPath + ".new";

    struct stat info;
    unsigned mode = 0644;
    bool hadFinal = stat(finalPath.c_str(), &info) == 0;
    // Keeps the old file's permission bits, setuid and sticky included, so a replaced executable
    // stays executable; a new file gets 0644.
    if (hadFinal)
        mode = info.st_mode & 07777;
    if (!wire::DecompressFile(download, staged, mode)) {
        unlink(download.c_str());
        return false;
    }
    if (unlink(backupPath.c_str()) != 0 && errno != ENOENT)
        LogError("ApplyUpdates: " + backupPath, errno);
    if (hadFinal && rename(finalPath.c_str(), backupPath.c_str()) != 0) {
        LogError("ApplyUpdates: " + finalPath, errno);
        unlink(staged.c_str());
        return false;
    }
    // When this rename fails the backup is moved back; the download is kept in this path and in
    // the one above, so a later run tries again.
    if (rename(staged.c_str(), finalPath.c_str()) != 0) {
        LogError("ApplyUpdates: " + finalPath, errno);
        if (hadFinal)
            rename(backupPath.c_str(), finalPath.c_str());
        unlink(staged.c_str());
        return false;
    }
    // Removed only after success, so a retry never lacks its source.
    unlink(download.c_str());
    return true;
}

}  // namespace

UpdateOutcome ApplyUpdates(const std::string& folder, const std::string& programFile,
                           const std::function<void(const std::string&)>& progress) {
    UpdateOutcome outcome;
    for (const auto& name : DownloadedFiles(folder)) {
        std::string finalName = name.substr(0, name.size() - std::strlen(kDownloadSuffix));
        if (progress)
            progress(finalName);
        if (!ApplyOne(folder, name)) {
            outcome.failed.push_back(finalName);
            continue;
        }
        outcome.applied.push_back(finalName);
        // With an empty `programFile` this never matches, since no final name is empty, so
        // programReplaced stays false in the installed layout.
        if (strcasecmp(finalName.c_str(), programFile.c_str()) == 0)
            outcome.programReplaced = true;
    }
    return outcome;
}

UpdateOutcome ApplyUpdatesAndRestart(const std::function<void(const std::string&)>& progress) {
    const auto places = paths::PlacesFor(paths::ProgramFolder());
    if (places.layout == paths::Layout::kInstalled) {
        // The package manager owns the program's files: the downloads lie in the user's
        // data folder and are applied there; a newer program is announced, never applied.
        return ApplyUpdates(places.data, std::string(), progress);
    }
    std::string program = paths::ProgramFile();
    // With no '/' at all, rfind gives npos and npos + 1 wraps to 0, taking the whole string.
    std::string name = program.substr(program.rfind('/') + 1);
    UpdateOutcome outcome = ApplyUpdates(paths::ProgramFolder(), name, progress);
    if (outcome.programReplaced) {
        Dialogs().Show(DialogIcon::kInformation, kProgramUpdatedText, DialogButtons::kOk);
        // Read before the replacement: once the old file is renamed to its backup, the
        // process's own path names the backup.
        RestartSelf(program);
    }
    return outcome;
}

void RestartSelf(const std::string& programFile) {
    auto started = shell::StartDetached(
        {programFile.empty() ? paths::ProgramFile() : programFile, "-restart"});
    if (!started)
        WriteLog(LogLevel::Error, "RestartSelf: " + ErrorText(started.error()));
    // _exit skips destructors and atexit handlers and ends the process even when the start failed.
    _exit(0);
}

}  // namespace vx::app
