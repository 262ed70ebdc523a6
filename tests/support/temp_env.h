#pragma once

#include <string>

namespace vx::test {

// A fresh temporary folder, removed with everything in it when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Ends in '/'.
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// Points VEXALON_SYSTEM_DIR and VEXALON_RUNTIME_DIR into a temporary folder of its own for
// the life of the object (and for every child started meanwhile), restoring them after.
class IsolatedSystem {
public:
    IsolatedSystem();
    ~IsolatedSystem();
    const std::string& root() const { return dir_.path(); }
    std::string systemDir() const { return dir_.path() + "system/"; }
    std::string runtimeDir() const { return dir_.path() + "run/"; }

private:
    TempDir dir_;
    std::string oldSystem_, oldRuntime_;
    bool hadSystem_ = false, hadRuntime_ = false;
};

// Writes a whole file (creating parent folders); fails the test on error.
void WriteTextFile(const std::string& path, const std::string& text);
std::string ReadTextFile(const std::string& path);

// Marks `folder` (ending in '/') as a portable program folder: what a module copied there
// keeps for its user (settings, logs) stays beside it, as in the build folder.
void MarkPortable(const std::string& folder);

// Folder of the built executables and libraries (VEXALON_BIN_DIR), ending in '/'.
std::string BinDir();
// Source tree (VEXALON_SOURCE_DIR), ending in '/'.
std::string SourceDir();

}  // namespace vx::test
