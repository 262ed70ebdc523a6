// Which files a privileged program may let decide what it runs: owner and write bits of the
// file and of its folder, on real files (owners need root to set).
#include "platform/core/privileged_use.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_env.h"

namespace vx {
namespace {

// Each case gives the file and its folder an owner, root or nobody, and a mode. Trust is expected
// only when both belong to root and neither has a group or other write bit. The reason string must
// be filled exactly when trust is refused.
TEST(PrivilegedUseTest, OnlyFilesThatOnlyRootCanChangeOrReplaceAreTrusted) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to other owners";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    test::TempDir dir;
    struct Case {
        const char* name;
        mode_t fileMode;
        bool fileOfNobody;
        mode_t folderMode;
        bool folderOfNobody;
        bool trusted;
    } cases[] = {
        {"root's, read-only for others", 0644, false, 0755, false, true},
        {"root's, private", 0600, false, 0700, false, true},
        {"group may write", 0664, false, 0755, false, false},
        {"anyone may write", 0646, false, 0755, false, false},
        {"another user's file", 0644, true, 0755, false, false},
        {"folder others may write", 0644, false, 0777, false, false},
        {"folder its group may write", 0644, false, 0775, false, false},
        {"folder of another user", 0644, false, 0755, true, false},
    };
    // Each case gets its own numbered folder, so one case's owner and mode cannot affect another.
    // Folder 0 is reused below as a path that is not a regular file.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.path() + std::to_string(n++);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string file = folder + "/provider.so";
        test::WriteTextFile(file, "x");
        // The group is root in every case, so only the user owner and the write bits vary.
        ASSERT_EQ(chown(file.c_str(), c.fileOfNobody ? nobody->pw_uid : 0, 0), 0);
        ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
        ASSERT_EQ(chown(folder.c_str(), c.folderOfNobody ? nobody->pw_uid : 0, 0), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        std::string why;
        EXPECT_EQ(privileged::TrustedForPrivilegedUse(file, why), c.trusted) << why;
        EXPECT_EQ(why.empty(), c.trusted) << why;
    }
    std::string why;
    // A folder and a missing path are both refused; the reason text is not checked for these.
    EXPECT_FALSE(privileged::TrustedForPrivilegedUse(dir.path() + "0", why)) << "a folder";
    EXPECT_FALSE(privileged::TrustedForPrivilegedUse(dir.path() + "missing.so", why));
}

}  // namespace
}  // namespace vx
