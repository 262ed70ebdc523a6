#pragma once

#include <string>

namespace vx {

// A file-open dialog starting in the folder of `fileName`, where only an existing file can be
// chosen. `filter` is in the dialog's own form ("Programs (*.sh *.x86_64);;All files (*)").
// Returns the chosen path, or empty when the user cancels.
std::string BrowseForFile(const std::string& filter, const std::string& fileName);

}  // namespace vx
