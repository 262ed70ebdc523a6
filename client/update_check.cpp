/*
 * Decides which files the server offers should be downloaded. Each entry is classed as a program
 * file or a data file and compared against the copy in the matching folder, and only entries that
 * differ are kept. Program files go into the request or into the report list, depending on the
 * flags.
 */
#include "client/update_check.h"

#include <sys/stat.h>

#include "client/wire/checksum.h"
#include "platform/core/ascii.h"

namespace vx::client {
namespace {

bool EndsWithIgnoringCase(const std::string& name, std::string_view suffix) {
    if (name.size() < suffix.size())
        return false;
    return ascii::EqualIgnoringCase(std::string_view(name).substr(name.size() - suffix.size()),
                                    suffix);
}

// A file the server lists matches when it is a regular file here with the same checksum.
bool MatchesLocalCopy(const FileEntry& entry, const std::string& folder) {
    std::string path = folder + entry.name;
    struct stat info {};
    // A missing file, a directory or any other non-regular entry counts as different, so it gets
    // requested.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    return wire::FileChecksum(path) == entry.checksum;
}

}  // namespace

bool IsProgramFile(const std::string& name, const std::string& programFile) {
    for (std::string_view suffix : {".exe", ".dll", ".so"})
        if (EndsWithIgnoringCase(name, suffix))
            return true;
    // An empty programFile never matches, so only the suffixes decide in that case.
    return !programFile.empty() && ascii::EqualIgnoringCase(name, programFile);
}

UpdateSelection SelectUpdates(const FileList& offered, const std::string& dataFolder,
                              const std::string& programFolder, const std::string& programFile,
                              bool leaveOutPrograms, bool packaged) {
    UpdateSelection selection;
    for (const auto& entry : offered) {
        bool program = IsProgramFile(entry.name, programFile);
        // Leaving programs out is checked before the stat, so those files are never read.
        if (program && leaveOutPrograms)
            continue;
        if (MatchesLocalCopy(entry, program ? programFolder : dataFolder))
            continue;
        // Under a package manager a program file is reported only after its checksum has already
        // differed.
        if (program && packaged) {
            selection.newerPrograms.push_back(entry.name);
            continue;
        }
        selection.request.push_back(entry);
    }
    return selection;
}

}  // namespace vx::client
