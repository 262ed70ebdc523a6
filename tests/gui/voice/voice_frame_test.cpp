// The voice page in the main window over a scripted system: the channel handed over, the
// start that connects first, a failed attempt, one registration per channel, the stop that
// disconnects with the last destination, and the buttons each connection state shows.
#include "gui/voice/voice_frame.h"

#include <gtest/gtest.h>

#include "app/destinations/destination_service.h"
#include "client/client_handler.h"
#include "gui/main/main_form.h"
#include "tests/app/program/scripted_window.h"

namespace vx {
namespace {

constexpr const char* kChannel = "频道一";
constexpr const char* kServers = "10.20.0.1;10.20.0.2";

class VoiceFrameTest : public ::testing::Test {
protected:
    VoiceFrameTest()
        : client_(system_.folder.path()),
          window_(client_, system_.Setup()),
          page_(window_.VoiceFrame()) {
        window_.Controller().setHangUpPoll(1, 60);
        window_.SetVoiceRequest([this] { ++voiceRequests_; });
        window_.Controller().addListener(&servers_);
        window_.ShowMainPage(false, false, "voice", false, kChannel, kServers);
        Controller().setNetMode(app::kModeAuto);
        Controller().setActiveNode(app::NodeChoice{"上海一号", "192.0.2.10", 0});
    }
    ~VoiceFrameTest() override { window_.Controller().removeListener(&servers_); }

    app::AccelerationController& Controller() { return window_.Controller(); }
    bool Registered(const char* name = kChannel) {
        return window_.Destinations().IsDestRegistered(games::kVoiceDestinations, name);
    }
    // Which of the two buttons shows, and whether the start works.
    std::string Buttons() const {
        std::string shown;
        if (!page_.btnSpeedVoice->isHidden())
            shown += page_.btnSpeedVoice->isEnabled() ? "start" : "start(disabled)";
        if (!page_.btnStopSpeed->isHidden())
            shown += shown.empty() ? "stop" : "+stop";
        return shown;
    }

    test::ScriptedSystem system_;
    client::TClientHandler client_;
    ProgramWindow window_;
    TVXLVoiceFrame& page_;
    test::ServerRecorder servers_;
    int voiceRequests_ = 0;
};

TEST_F(VoiceFrameTest, TheChannelShowsOnTheVoicePageWithTheSystemsTexts) {
    EXPECT_EQ(window_.MainForm().OpBook->currentWidget()->objectName(), "Voice");
    EXPECT_EQ(page_.Label1->text(), "语音频道");
    EXPECT_EQ(page_.edtName->text(), kChannel);
    EXPECT_TRUE(page_.edtName->isReadOnly());
    EXPECT_EQ(page_.btnSpeedVoice->text(), "语音加速");
    EXPECT_EQ(page_.btnStopSpeed->text(), "停止加速");
    EXPECT_TRUE(page_.btnSpeedVoice2->isHidden());
    EXPECT_EQ(Buttons(), "start");
    // The form's controls are found by their names, as a host program finds them.
    for (const char* name :
         {"Label1", "edtName", "btnSpeedVoice", "btnStopSpeed", "btnSpeedVoice2"})
        EXPECT_NE(window_.MainForm().findChild<QWidget*>(name), nullptr) << name;
}

TEST_F(VoiceFrameTest, AStartWhileDisconnectedConnectsFirstAndRegistersOnceConnected) {
    page_.btnSpeedVoice->click();
    EXPECT_EQ(system_.backend.dials, 1) << "the main window's connect button was not pressed";
    EXPECT_EQ(Buttons(), "start(disabled)");
    EXPECT_TRUE(page_.Channel().pendingStart());
    EXPECT_FALSE(Registered());
    EXPECT_EQ(voiceRequests_, 0);

    system_.DialConnects(Controller());
    EXPECT_TRUE(Registered());
    EXPECT_EQ(system_.RoutesOnTunnel("10.20.0.1"), 1u);
    EXPECT_EQ(system_.RoutesOnTunnel("10.20.0.2"), 1u);
    EXPECT_EQ(Buttons(), "stop");
    EXPECT_TRUE(page_.btnSpeedVoice->isEnabled());
    EXPECT_FALSE(page_.Channel().pendingStart());
    EXPECT_EQ(voiceRequests_, 1);
    EXPECT_EQ(
        servers_.events,
        (std::vector<test::ServerEvent>{{true, kChannel, kServers, games::kVoiceDestinations}}));

    // A second press for the same channel asks the host again but registers nothing more.
    page_.btnSpeedVoice->click();
    EXPECT_EQ(voiceRequests_, 2);
    EXPECT_EQ(servers_.events.size(), 1u);
    EXPECT_EQ(window_.Destinations().CountDests(), 2u);
    EXPECT_EQ(system_.backend.dials, 1);
}

TEST_F(VoiceFrameTest, AStartDuringAConnectionAttemptWaitsForItInsteadOfCancellingIt) {
    Controller().connectClicked();
    ASSERT_EQ(Controller().connectStats(), app::SpeedStats::ssConnecting);
    page_.btnSpeedVoice->click();
    EXPECT_EQ(Buttons(), "start(disabled)");
    test::ScriptedSystem::Settle(Controller());
    EXPECT_TRUE(system_.backend.hungUp.empty()) << "the attempt was cancelled";
    EXPECT_EQ(system_.backend.dials, 1);
    system_.DialConnects(Controller());
    EXPECT_TRUE(Registered());
    EXPECT_EQ(Buttons(), "stop");
}

TEST_F(VoiceFrameTest, AFailedAttemptEnablesTheStartAgainAndRegistersNothing) {
    page_.btnSpeedVoice->click();
    system_.DialFails(Controller(), 691);
    EXPECT_EQ(Buttons(), "start");
    EXPECT_FALSE(page_.Channel().pendingStart());
    // The start asked for is dropped: a later connection does not carry it out.
    system_.backend.dialError = 0;
    Controller().connectClicked();
    system_.DialConnects(Controller());
    EXPECT_FALSE(Registered());
    EXPECT_TRUE(servers_.events.empty());
    EXPECT_EQ(voiceRequests_, 0);
}

TEST_F(VoiceFrameTest, StopRemovesTheChannelAndDisconnectsWithTheLastDestination) {
    struct Case {
        bool gameDestination;  // another program's destination stays registered
        bool disconnects;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.gameDestination ? "a game destination stays" : "the last destination");
        ASSERT_TRUE(window_.Destinations().DelAllDests() ||
                    window_.Destinations().CountDests() == 0);
        system_.backend.hungUp.clear();
        servers_.events.clear();
        system_.ConnectVpn(Controller(), "上海一号");
        if (c.gameDestination) {
            ASSERT_TRUE(window_.Destinations().AddDest(0, "game", "10.30.0.1"));
        }
        page_.btnSpeedVoice->click();
        ASSERT_TRUE(Registered());

        page_.btnStopSpeed->click();
        test::ScriptedSystem::Settle(Controller());
        EXPECT_FALSE(Registered());
        EXPECT_EQ(!system_.backend.hungUp.empty(), c.disconnects);
        EXPECT_EQ(servers_.events.back(),
                  (test::ServerEvent{false, kChannel, kServers, games::kVoiceDestinations}));
        // Hung up or not, the VPN is down for the test's next round.
        system_.backend.projected = false;
        Controller().timerTick();
        test::ScriptedSystem::Settle(Controller());
        EXPECT_EQ(Buttons(), "start");
    }
}

TEST_F(VoiceFrameTest, AConnectedStateShowsStopOnlyForARegisteredChannel) {
    system_.ConnectVpn(Controller(), "上海一号");
    page_.btnSpeedVoice->click();
    ASSERT_EQ(Buttons(), "stop");
    struct Case {
        const char* channel;
        const char* shown;
    };
    // A new channel handed over replaces the registered one only at its own start.
    for (const Case c : {Case{"频道二", "start"}, Case{kChannel, "stop"}}) {
        window_.ShowMainPage(false, false, "Voice", false, c.channel, "10.20.0.9");
        page_.StateNotify(app::SpeedStats::ssConnected, 0);
        EXPECT_EQ(Buttons(), c.shown) << c.channel;
    }
    // Connecting and disconnecting states leave the buttons; disconnected shows the start.
    page_.StateNotify(app::SpeedStats::ssConnecting, 0);
    EXPECT_EQ(Buttons(), "stop");
    page_.StateNotify(app::SpeedStats::ssDisconnected, 0);
    EXPECT_EQ(Buttons(), "start");

    // The second channel's start drops the first channel's servers.
    window_.ShowMainPage(false, false, "Voice", false, "频道二", "10.20.0.9");
    page_.btnSpeedVoice->click();
    EXPECT_TRUE(Registered("频道二"));
    EXPECT_FALSE(Registered(kChannel));
}

TEST_F(VoiceFrameTest, InTheProxyModeNothingIsLeftRegisteredAndTheStartStaysUsable) {
    // Without a VPN interface no route carries the voice servers: the registration fails,
    // and what it wrote must not make the channel count as registered.
    system_.ConnectProxy(Controller(), "转发节点");
    ASSERT_TRUE(Controller().connected());
    for (int press = 1; press <= 2; ++press) {
        page_.btnSpeedVoice->click();
        EXPECT_FALSE(Registered()) << "press " << press;
        EXPECT_EQ(voiceRequests_, press) << "every press tries again";
        EXPECT_EQ(Buttons(), "start");
    }
    EXPECT_TRUE(servers_.events.empty());
}

}  // namespace
}  // namespace vx
