// The game page's buttons over the states of a game, and a start asked for while
// disconnected across the connection's states.
#include <gtest/gtest.h>

#include "games/game_page_rules.h"

namespace vx::games {
namespace {

// Each row gives the four facts and the six flags expected back. For instance, a start pending
// while disconnected shows the stop button but leaves it disabled and hides start, so the game
// cannot be started twice while the connection comes up.
TEST(GamePageRulesTest, ButtonsFollowTheGamesState) {
    struct Case {
        const char* what;
        GamePageFacts facts;   // selected, running, pending, stopping
        GameButtons expected;  // stopVisible, startVisible, startEnabled, stopEnabled,
                               // parametersEnabled, gameListEnabled
    } cases[] = {
        {"nothing selected (after a fill)",
         {false, false, false, false},
         {false, true, false, false, false, true}},
        {"a game selected", {true, false, false, false}, {false, true, true, false, true, true}},
        {"start asked while disconnected",
         {true, false, true, false},
         {true, false, false, false, true, true}},
        {"the game runs", {true, true, false, false}, {true, false, false, true, false, false}},
        {"the game is being stopped",
         {true, true, false, true},
         {true, false, false, false, false, false}},
        {"stopped, the watch no longer sees it",
         {true, false, false, true},
         {true, false, true, false, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GameButtons b = UpdateGameButtons(c.facts);
        // Each flag is compared on its own, so a failure names the field that differs.
        EXPECT_EQ(b.stopVisible, c.expected.stopVisible);
        EXPECT_EQ(b.startVisible, c.expected.startVisible);
        EXPECT_EQ(b.startEnabled, c.expected.startEnabled);
        EXPECT_EQ(b.stopEnabled, c.expected.stopEnabled);
        EXPECT_EQ(b.parametersEnabled, c.expected.parametersEnabled);
        EXPECT_EQ(b.gameListEnabled, c.expected.gameListEnabled);
    }
}

// OnConnectionState takes the pending flag by reference and may clear it. The rows show it cleared
// only by a disconnect with a nonzero argument. A connection with a pending start asks for the
// game and leaves the flag set, and a disconnect with argument 0 keeps waiting.
TEST(GamePageRulesTest, APendingStartWaitsForTheConnectionAndEndsWithAFailedOne) {
    using S = ConnectionState;
    struct Case {
        const char* what;
        bool pending;
        S state;
        uint32_t argument;
        ConnectionReaction expected;  // updateButtons, disableStart, startGame
        bool pendingAfter;
    } cases[] = {
        {"connecting", true, S::kConnecting, 0, {false, true, false}, true},
        {"connected: the game starts", true, S::kConnected, 0, {true, false, true}, true},
        {"the attempt failed", true, S::kDisconnected, 691, {true, false, false}, false},
        {"a plain disconnect keeps waiting", true, S::kDisconnected, 0, {true, false, false}, true},
        {"disconnecting", true, S::kDisconnecting, 0, {false, false, false}, true},
        {"connected with nothing pending", false, S::kConnected, 0, {true, false, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy, so each row starts from its own pending value and the call's change to it can be
        // checked afterwards.
        bool pending = c.pending;
        const ConnectionReaction r = OnConnectionState(c.state, c.argument, pending);
        EXPECT_EQ(r.updateButtons, c.expected.updateButtons);
        EXPECT_EQ(r.disableStart, c.expected.disableStart);
        EXPECT_EQ(r.startGame, c.expected.startGame);
        EXPECT_EQ(pending, c.pendingAfter);
    }
}

}  // namespace
}  // namespace vx::games
