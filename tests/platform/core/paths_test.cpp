/*
 * Checks how the paths module picks and makes folders, and two small helpers beside it. It covers
 * environment overrides for the system and runtime folders, expansion of %NAME% references where
 * values from the caller win over the environment, and the portable layout chosen by a marker file
 * beside the program versus XDG folders for an installed one. It also checks that the address of
 * this program's own code maps back to its executable, and the two-way mapping between errno
 * values and socket error codes. Tests that change environment variables undo the change at the
 * end, directly or through ScopedEnvironment.
 */
#include "platform/core/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/error_text.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

// SystemFolderName only works out the path from VEXALON_SYSTEM_DIR and must not create anything.
// SystemFolder returns the same name and also makes the folder. Both add the trailing slash. The
// previous value is put back, or the variable is unset, so later tests see the environment as it
// was.
TEST(PathsTest, TheSystemFolderIsMadeForWritersOnlyNotForReaders) {
    test::TempDir dir;
    const std::string folder = dir.path() + "system";
    const char* old = std::getenv("VEXALON_SYSTEM_DIR");
    // setenv may invalidate the pointer getenv returned, so its text is copied before the
    // override.
    const std::string saved = old != nullptr ? old : "";
    setenv("VEXALON_SYSTEM_DIR", folder.c_str(), 1);
    EXPECT_EQ(paths::SystemFolderName(), folder + "/");
    EXPECT_FALSE(std::filesystem::exists(folder)) << "a reader makes no folder";
    EXPECT_EQ(paths::SystemFolder(), folder + "/");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    if (old != nullptr)
        setenv("VEXALON_SYSTEM_DIR", saved.c_str(), 1);
    else
        unsetenv("VEXALON_SYSTEM_DIR");
}

TEST(PathsTest, ExpandsKnownVariablesAndKeepsTheRest) {
    setenv("VX_TEST_DIR", "/opt/vexalon", 1);
    unsetenv("VX_TEST_UNSET");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"%VX_TEST_DIR%/vxlroute.so", "/opt/vexalon/vxlroute.so"},
        {"a%VX_TEST_DIR%%VX_TEST_DIR%b", "a/opt/vexalon/opt/vexalonb"},
        {"%VX_TEST_UNSET%/x", "%VX_TEST_UNSET%/x"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"", ""},
    };
    // Each case traces one rule. A set name is replaced wherever it appears, even twice with
    // nothing between. An unset name keeps its %...% text. A lone or doubled percent sign with no
    // name is left as it is. Empty input gives empty output.
    for (const auto& c : cases) EXPECT_EQ(paths::ExpandEnvironment(c.in), c.out) << c.in;
    // Values the caller supplies answer for their names before the environment, which
    // stays as it was.
    const Case given[] = {
        {"%VX_TEST_DIR%/vxlroute.so", "/usr/lib/vexalon/vxlroute.so"},
        {"%VX_TEST_UNSET%/%VX_TEST_DIR%", "given/%VX_TEST_DIR%"},
    };
    // Given values are looked up before the environment, so VX_TEST_DIR resolves to
    // /usr/lib/vexalon rather than the /opt/vexalon set above.
    EXPECT_EQ(paths::ExpandEnvironment(given[0].in, {{"VX_TEST_DIR", "/usr/lib/vexalon"}}),
              given[0].out);
    // VX_TEST_UNSET is resolved from the given list even though it is unset in the environment.
    // Substitution is not repeated: the given value of VX_TEST_DIR is the literal %VX_TEST_DIR%,
    // and it stays as text in the result.
    EXPECT_EQ(paths::ExpandEnvironment(
                  given[1].in, {{"VX_TEST_UNSET", "given"}, {"VX_TEST_DIR", "%VX_TEST_DIR%"}}),
              given[1].out);
    // Passing given values must not write them into the environment, so both variables keep the
    // state set at the start of the test.
    EXPECT_STREQ(std::getenv("VX_TEST_DIR"), "/opt/vexalon");
    EXPECT_EQ(std::getenv("VX_TEST_UNSET"), nullptr);
}

// The runtime override already ends with a slash and the system override does not, yet both come
// back with exactly one. Asking for SystemFolder also creates the folder, which the stat confirms.
TEST(PathsTest, FoldersFollowTheOverridesAndAreCreated) {
    test::TempDir dir;
    setenv("VEXALON_SYSTEM_DIR", (dir.path() + "sys").c_str(), 1);
    setenv("VEXALON_RUNTIME_DIR", (dir.path() + "run/").c_str(), 1);
    EXPECT_EQ(paths::SystemFolder(), dir.path() + "sys/");
    EXPECT_EQ(paths::RuntimeFolder(), dir.path() + "run/");
    struct stat st {};
    EXPECT_EQ(stat((dir.path() + "sys").c_str(), &st), 0);
    unsetenv("VEXALON_SYSTEM_DIR");
    unsetenv("VEXALON_RUNTIME_DIR");
}

// An ordinary function of the test program whose address lies inside the executable itself rather
// than inside a shared library.
void AnchorInTestProgram() {}

TEST(PathsTest, ModuleOfOwnCodeIsTheProgram) {
    EXPECT_EQ(paths::ModuleFileOf(reinterpret_cast<const void*>(&AnchorInTestProgram)),
              paths::ProgramFile());
    // ProgramFolder ends with a slash, so appending the test binary's name gives exactly
    // ProgramFile.
    EXPECT_EQ(paths::ProgramFolder() + "test_paths", paths::ProgramFile());
}

// Sets or unsets environment variables for one scope, restoring them after.
class ScopedEnvironment {
public:
    // For each pair, the current value or its absence is recorded before the change. A null value
    // unsets the variable for the scope. Names are kept as the given pointers, so they must
    // outlive the object, as string literals do.
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
            if (value != nullptr)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    // Each variable goes back to its recorded value, and one that was absent is unset again rather
    // than left empty.
    ~ScopedEnvironment() {
        for (const auto& s : saved_) {
            if (s.had)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
    }

private:
    // had tells an unset variable from one set to an empty string, which value alone cannot do.
    struct Saved {
        const char* name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// PlacesFor must accept the folder with and without its trailing slash. In both forms, settings
// and data are the folder with the slash and logs are its Logs subfolder. XDG_CONFIG_HOME and HOME
// point elsewhere to show they are ignored when the marker is present.
TEST(PathsTest, MarkerBesideTheProgramKeepsEverythingBesideIt) {
    test::TempDir dir;
    test::WriteTextFile(dir.path() + paths::kPortableMarker, "");
    ScopedEnvironment env({{"XDG_CONFIG_HOME", "/elsewhere/config"}, {"HOME", "/home/someone"}});
    for (const std::string& folder : {dir.path(), dir.path().substr(0, dir.path().size() - 1)}) {
        const auto places = paths::PlacesFor(folder);
        EXPECT_EQ(places.layout, paths::Layout::kPortable);
        EXPECT_EQ(places.settings, dir.path());
        EXPECT_EQ(places.data, dir.path());
        EXPECT_EQ(places.logs, dir.path() + "Logs/");
    }
    // The build folder carries the marker, so the programs under test are portable.
    EXPECT_EQ(paths::LayoutOf(test::BinDir()), paths::Layout::kPortable);
}

// Without the marker, an XDG variable holding an absolute path is used with vexalon/ appended, and
// logs go in the state folder's vexalon/Logs/. An unset, empty or relative value falls back to
// HOME plus .config, .local/share or .local/state. Trailing slashes on HOME or XDG_DATA_HOME are
// not doubled.
TEST(PathsTest, InstalledProgramKeepsItsUsersFilesInTheXdgFolders) {
    test::TempDir dir;  // no marker
    const struct {
        const char* name;
        const char* config;
        const char* data;
        const char* state;
        const char* home;
        std::string settings, files, logs;
    } cases[] = {
        {"variables set", "/x/config", "/x/data/", "/x/state", "/home/u", "/x/config/vexalon/",
         "/x/data/vexalon/", "/x/state/vexalon/Logs/"},
        {"variables unset", nullptr, nullptr, nullptr, "/home/u", "/home/u/.config/vexalon/",
         "/home/u/.local/share/vexalon/", "/home/u/.local/state/vexalon/Logs/"},
        {"relative or empty values are ignored", "relative/config", "", "state", "/home/u/",
         "/home/u/.config/vexalon/", "/home/u/.local/share/vexalon/",
         "/home/u/.local/state/vexalon/Logs/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment env({{"XDG_CONFIG_HOME", c.config},
                               {"XDG_DATA_HOME", c.data},
                               {"XDG_STATE_HOME", c.state},
                               {"HOME", c.home}});
        const auto places = paths::PlacesFor(dir.path());
        EXPECT_EQ(places.layout, paths::Layout::kInstalled);
        EXPECT_EQ(places.settings, c.settings);
        EXPECT_EQ(places.data, c.files);
        EXPECT_EQ(places.logs, c.logs);
    }
    // Without HOME the user database names the home folder.
    ScopedEnvironment env({{"XDG_CONFIG_HOME", nullptr}, {"HOME", nullptr}});
    // With XDG_CONFIG_HOME and HOME both unset, the test cannot know the real home path, so it
    // checks only the shape: absolute and containing .config/vexalon/.
    const std::string settings = paths::PlacesFor(dir.path()).settings;
    EXPECT_EQ(settings.front(), '/');
    EXPECT_NE(settings.find("/.config/vexalon/"), std::string::npos) << settings;
}

// For each pair, mapping errno to the socket code and back must return the original, and every
// socket code must have some text. A plain errno value gives the system's message, and a number
// with no message, such as 599, gives an empty string.
TEST(ErrorTextTest, SocketNumbersMapBothWays) {
    struct Case {
        int err;
        ErrorCode code;
    } cases[] = {
        {EWOULDBLOCK, 10035}, {ENOTCONN, 10057}, {ECONNREFUSED, 10061}, {EINPROGRESS, 10036}};
    for (const auto& c : cases) {
        EXPECT_EQ(SocketErrorFromErrno(c.err), c.code);
        EXPECT_EQ(ErrnoFromSocketError(c.code), c.err);
        EXPECT_FALSE(SystemErrorText(c.code).empty());
    }
    EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
    EXPECT_TRUE(SystemErrorText(599).empty());
}

}  // namespace
}  // namespace vx
