// A game registration left by a killed run: withdrawn with its game's destinations once no
// process is routed by it, kept while its game still runs.
#include "app/program/stale_game_registration.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/settings/profile.h"
#include "route/route_record.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

using process::ProcessEntry;

// The machine's processes: each with the program file it runs.
ProcessView Machine(std::map<uint32_t, std::string> programs) {
    std::vector<ProcessEntry> list = {{1, 0, "init"}};
    for (const auto& [pid, program] : programs)
        list.push_back({pid, 1, program.substr(program.rfind('/') + 1)});
    return ProcessView{[list] { return list; },
                       [programs](uint32_t pid) {
                           const auto it = programs.find(pid);
                           return it == programs.end() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{it->second};
                       },
                       {},
                       {},
                       {}};
}

TEST(StaleGameRegistration, WithdrawnOnlyWhenNoProcessIsRoutedByIt) {
    const struct {
        const char* what;
        std::map<uint32_t, std::string> programs;
        bool withdrawn;
    } cases[] = {
        {"the game ended with the run", {{300, "/usr/bin/editor"}}, true},
        {"the game still runs", {{300, "/usr/bin/editor"}, {400, "/games/foo/bin/game"}}, false},
        {"only a program of a folder of the same start", {{400, "/games/foobar/game"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::IsolatedSystem system;
        ASSERT_TRUE(CreateRouteImpl("/games/foo/"));
        int erased = 0;
        EXPECT_EQ(app::ReleaseStaleGameRegistration(Machine(c.programs), [&] { ++erased; }),
                  c.withdrawn);
        EXPECT_EQ(erased, c.withdrawn ? 1 : 0);
        EXPECT_EQ(CurrentRouteRecord().gamePath.empty(), c.withdrawn);
        EXPECT_EQ(RegisteredLaunchMark().empty(), c.withdrawn);
    }
}

TEST(StaleGameRegistration, NothingRegisteredChangesNothing) {
    test::IsolatedSystem system;
    ASSERT_TRUE(profile::WriteString(RouteFileName(), kRouteSection, "Proxy", "obscured"));
    int erased = 0;
    EXPECT_FALSE(app::ReleaseStaleGameRegistration(Machine({}), [&] { ++erased; }));
    EXPECT_EQ(erased, 0);
    // The proxy registration is the connection's, not the game's.
    EXPECT_EQ(profile::ReadString(RouteFileName(), kRouteSection, "Proxy", "", 64), "obscured");
}

}  // namespace
}  // namespace vx
