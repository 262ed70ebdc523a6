// What a started game finds in its environment besides the launch mark.
#include <gtest/gtest.h>

#include "games/game_launcher.h"

namespace vx::games {
namespace {

// Each case gives the preload value a game would inherit and the list expected back: the socket
// layer comes first exactly once, its own copy is dropped, spaces and empty colon fields vanish,
// and other entries keep their order.
TEST(PreloadListTest, TheSocketLayerComesFirstAndOtherEntriesStayInOrder) {
    const std::string layer = "/opt/vx/libvxsocket.so";
    struct Case {
        const char* existing;
        std::string expected;
    } cases[] = {
        {"", layer},
        {"/lib/a.so", layer + ":/lib/a.so"},
        {"/lib/a.so /lib/b.so", layer + ":/lib/a.so:/lib/b.so"},
        {"/lib/a.so:/opt/vx/libvxsocket.so::/lib/b.so", layer + ":/lib/a.so:/lib/b.so"},
        {"  /opt/vx/libvxsocket.so  ", layer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existing);
        EXPECT_EQ(PreloadListWith(layer, c.existing), c.expected);
    }
}

}  // namespace
}  // namespace vx::games
