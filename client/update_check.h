#pragma once

#include <string>
#include <vector>

#include "client/client_messages.h"

// Which of the files the service publishes are fetched after a sign-in.
namespace vx::client {

// Files of the program itself (".exe", ".dll", ".so", compared ignoring case, and the running
// program's own file name), as opposed to data files such as routes.dat.
bool IsProgramFile(const std::string& name, const std::string& programFile);

struct UpdateSelection {
    FileList request;                        // to be downloaded, in the offered order
    std::vector<std::string> newerPrograms;  // program files that differ but are not fetched
};

// Leaves out every offered file whose local copy has the offered checksum: data files in
// `dataFolder`, program files in `programFolder` (both ending in '/'; the same folder in
// the portable layout). With `leaveOutPrograms` (the start-up option debug=1) program files
// are not looked at; with `packaged` (the package manager owns the program files) a
// differing program file is only reported in newerPrograms.
UpdateSelection SelectUpdates(const FileList& offered, const std::string& dataFolder,
                              const std::string& programFolder, const std::string& programFile,
                              bool leaveOutPrograms, bool packaged);

}  // namespace vx::client
