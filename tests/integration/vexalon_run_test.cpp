#include "tools/vexalon_run/preload_list.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

namespace vx::run {
namespace {

TEST(PreloadListTest, LayerGoesFirstAndEarlierEntriesStay) {
    const std::string layer = "/opt/vexalon/libvxsocket.so";
    struct Case {
        const char* existing;
        std::string expected;
    } cases[] = {
        {"", layer},
        {"/usr/lib/libfoo.so", layer + ":/usr/lib/libfoo.so"},
        {"/a.so /b.so", layer + ":/a.so:/b.so"},
        {"/a.so::/opt/vexalon/libvxsocket.so:/b.so", layer + ":/a.so:/b.so"},
        {":", layer},
    };
    for (const auto& c : cases) EXPECT_EQ(PreloadWith(layer, c.existing), c.expected) << c.existing;
}

TEST(VexalonRunTest, StartsTheProgramWithTheLayerPreloadedAndPassesItsArguments) {
    test::ChildProcess child({test::BinDir() + "vexalon-run", "/bin/sh", "-c",
                              "echo \"$LD_PRELOAD|$1\"", "sh", "argument one"},
                             {"LD_PRELOAD="}, {}, true);
    ASSERT_EQ(child.Wait(), 0);
    EXPECT_EQ(child.Output(), test::BinDir() + "libvxsocket.so|argument one\n");

    test::ChildProcess missing({test::BinDir() + "vexalon-run", "/nonexistent/program"}, {}, {},
                               true);
    EXPECT_EQ(missing.Wait(), 127);
    EXPECT_NE(missing.Output().find("/nonexistent/program"), std::string::npos);
}

}  // namespace
}  // namespace vx::run
