#include "platform/core/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/core/error_text.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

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
    for (const auto& c : cases) EXPECT_EQ(paths::ExpandEnvironment(c.in), c.out) << c.in;
    // Values the caller supplies answer for their names before the environment, which
    // stays as it was.
    const Case given[] = {
        {"%VX_TEST_DIR%/vxlroute.so", "/usr/lib/vexalon/vxlroute.so"},
        {"%VX_TEST_UNSET%/%VX_TEST_DIR%", "given/%VX_TEST_DIR%"},
    };
    EXPECT_EQ(paths::ExpandEnvironment(given[0].in, {{"VX_TEST_DIR", "/usr/lib/vexalon"}}),
              given[0].out);
    EXPECT_EQ(paths::ExpandEnvironment(
                  given[1].in, {{"VX_TEST_UNSET", "given"}, {"VX_TEST_DIR", "%VX_TEST_DIR%"}}),
              given[1].out);
    EXPECT_STREQ(std::getenv("VX_TEST_DIR"), "/opt/vexalon");
    EXPECT_EQ(std::getenv("VX_TEST_UNSET"), nullptr);
}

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

void AnchorInTestProgram() {}

TEST(PathsTest, ModuleOfOwnCodeIsTheProgram) {
    EXPECT_EQ(paths::ModuleFileOf(reinterpret_cast<const void*>(&AnchorInTestProgram)),
              paths::ProgramFile());
    EXPECT_EQ(paths::ProgramFolder() + "test_paths", paths::ProgramFile());
}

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
