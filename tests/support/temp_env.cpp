/*
 * Filesystem and environment helpers for tests. TempDir makes a unique folder with mkdtemp and
 * removes it with its contents on destruction; IsolatedSystem owns one, creates system/ and run/
 * inside it and points the two VEXALON directory variables there, restoring the previous values or
 * absence when it dies. The remaining functions write and read whole files and resolve build
 * folders with a trailing '/'.
 */
#include "tests/support/temp_env.h"

#include "platform/core/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vx::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the XXXXXX in place, hence the writable buffer.
    std::string pattern = (fs::temp_directory_path() / "vexalon-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        // Keeps path() ending in '/'; the destructor's length check (more than 5) skips removing
        // "/tmp/" itself, which is exactly 5.
        path_ = "/tmp/";
        return;
    }
    path_ = std::string(made) + "/";
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing in a destructor.
    if (path_.size() > 5)
        fs::remove_all(path_, ec);
}

static void SaveAndSet(const char* name, const std::string& value, std::string& old, bool& had) {
    const char* current = std::getenv(name);
    // Whether the variable existed lets the destructor unset it instead of setting it empty.
    had = current != nullptr;
    if (had)
        old = current;
    setenv(name, value.c_str(), 1);
}

IsolatedSystem::IsolatedSystem() {
    // dir_ is already built here, so both folders exist before the variables point at them.
    fs::create_directories(systemDir());
    fs::create_directories(runtimeDir());
    SaveAndSet("VEXALON_SYSTEM_DIR", systemDir(), oldSystem_, hadSystem_);
    SaveAndSet("VEXALON_RUNTIME_DIR", runtimeDir(), oldRuntime_, hadRuntime_);
}

IsolatedSystem::~IsolatedSystem() {
    if (hadSystem_)
        setenv("VEXALON_SYSTEM_DIR", oldSystem_.c_str(), 1);
    else
        unsetenv("VEXALON_SYSTEM_DIR");
    if (hadRuntime_)
        setenv("VEXALON_RUNTIME_DIR", oldRuntime_.c_str(), 1);
    else
        unsetenv("VEXALON_RUNTIME_DIR");
}

void WriteTextFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // On failure ASSERT_TRUE fails the test and returns from this function.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string ReadTextFile(const std::string& path) {
    // A file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

static std::string FolderFromEnv(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    std::string folder = value != nullptr ? value : fallback;
    // "/opt/bin" becomes "/opt/bin/"; an empty value stays empty.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// Without the variables (a test binary run by hand, from any folder) the folders of the
// build that made this binary are used, never ones relative to the working folder.
std::string BinDir() {
    return FolderFromEnv("VEXALON_BIN_DIR", VEXALON_BUILD_BIN_DIR);
}
std::string SourceDir() {
    return FolderFromEnv("VEXALON_SOURCE_DIR", VEXALON_BUILD_SOURCE_DIR);
}

void MarkPortable(const std::string& folder) {
    WriteTextFile(folder + paths::kPortableMarker, "");
}

}  // namespace vx::test
