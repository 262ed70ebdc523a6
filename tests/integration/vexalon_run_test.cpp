/*
 * Tests the vexalon-run launcher. PreloadWith puts the layer first in LD_PRELOAD; existing
 * entries, split on colons or spaces, follow, minus empty ones and any earlier copy of the layer.
 * The launcher binary keeps the program's arguments and exits 127 naming a program it cannot
 * start. The route test first checks that --route refuses with nothing registered, then creates a
 * registration with CreateRouteImpl before reading its launch mark, and releases it afterwards.
 */
#include "tools/vexalon_run/preload_list.h"

#include <gtest/gtest.h>

#include <string>

#include "route/route_registration.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

namespace vx::run {
namespace {

// For example "/a.so::/opt/vexalon/libvxsocket.so:/b.so" becomes layer + ":/a.so:/b.so": the empty
// entry and the earlier layer copy both go, and ":" alone leaves just the layer.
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
    // LD_PRELOAD starts empty, so the echoed value shows only what vexalon-run set; "sh" fills $0
    // so "argument one" arrives whole as $1.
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

// With --route the program carries the mark of the registration that is current when it
// starts, in place of any it inherited; without, nothing is added. With nothing registered
// --route refuses rather than run the program unaccelerated.
TEST(VexalonRunTest, RouteHandsTheProgramTheCurrentLaunchMark) {
    test::IsolatedSystem system;
    const std::string bin = test::BinDir() + "vexalon-run";
    const std::string show = "echo \"[$VEXALON_LAUNCH_MARK]\"";

    // No registration exists yet, so --route must exit 1 without ever running the shell.
    test::ChildProcess unregistered({bin, "--route", "/bin/sh", "-c", "echo ran"}, {}, {}, true);
    EXPECT_EQ(unregistered.Wait(), 1);
    EXPECT_EQ(unregistered.Output().find("ran"), std::string::npos) << unregistered.Output();
    EXPECT_NE(unregistered.Output().find("nothing is registered"), std::string::npos);

    ASSERT_TRUE(CreateRouteImpl("/games/foo"));
    const std::string mark = RegisteredLaunchMark();
    ASSERT_FALSE(mark.empty());
    struct Case {
        std::vector<std::string> options;
        std::string inherited;
        std::string shown;
    } cases[] = {
        {{"--route"}, "", "[" + mark + "]\n"},
        {{"--route"}, "an-earlier-mark", "[" + mark + "]\n"},
        {{}, "", "[]\n"},
        {{}, "inherited", "[inherited]\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{bin};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {"/bin/sh", "-c", show});
        // The variable is always set, even empty; --route must overwrite it with the current mark,
        // while without options the inherited value shows unchanged.
        test::ChildProcess child(argv, {std::string(kLaunchMarkVariable) + "=" + c.inherited}, {},
                                 true);
        EXPECT_EQ(child.Wait(), 0);
        EXPECT_EQ(child.Output(), c.shown) << c.inherited;
    }
    ReleaseRouteImpl();

    test::ChildProcess help({bin, "--help"}, {}, {}, true);
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_EQ(help.Output().rfind("usage: vexalon-run", 0), 0u) << help.Output();
}

}  // namespace
}  // namespace vx::run
