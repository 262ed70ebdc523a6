/*
 * Checks how single lines from the VPN client's management channel are parsed into ManagementEvent
 * values, how credentials are quoted before being sent back, and DialProgress. DialProgress turns
 * a connection's events into a series of numbered dial states and then a final state with an
 * error. Lines are parsed one at a time, with or without a trailing carriage return, and anything
 * not recognized becomes kOther with empty fields. DialProgress is driven in order: OnChannelOpen,
 * then OnEvent for each parsed line, then Finish with whether the user hung up and whether the
 * wait timed out.
 */
#include "platform/ras/ras_management.h"

#include <gtest/gtest.h>

#include "platform/ras/ras.h"

namespace vx::ras {
namespace {

// STATE fields after the timestamp are read by position: the name, then its detail, then the local
// address, then the remote one. Later fields are ignored, including a trailing IPv6 local address.
// A STATE line holding only a timestamp is kOther. PASSWORD lines split three ways: the 'Auth'
// prompt is kNeedAuth, a verification failure is kAuthFailed and keeps its text with any bracketed
// reason, and any other prompt is kOther.
TEST(ManagementLineTest, ParsesTheLinesTheClientSends) {
    struct Case {
        const char* line;
        ManagementEvent::Kind kind;
        const char* name;
        const char* detail;
        const char* local;
        const char* remote;
    };
    const Case cases[] = {
        {">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\r",
         ManagementEvent::kInfo, "",
         "OpenVPN Management Interface Version 5 -- type 'help' for more info", "", ""},
        {">HOLD:Waiting for hold release:0\r", ManagementEvent::kHold, "", "", "", ""},
        {">PASSWORD:Need 'Auth' username/password\r", ManagementEvent::kNeedAuth, "", "", "", ""},
        {">PASSWORD:Verification Failed: 'Auth'\r", ManagementEvent::kAuthFailed, "",
         "Verification Failed: 'Auth'", "", ""},
        {">PASSWORD:Verification Failed: 'Auth' ['account locked']", ManagementEvent::kAuthFailed,
         "", "Verification Failed: 'Auth' ['account locked']", "", ""},
        // Another credential prompt is not ours to answer.
        {">PASSWORD:Need 'Private Key' password", ManagementEvent::kOther, "", "", "", ""},
        {">STATE:1700000000,CONNECTING,,,,,,\r", ManagementEvent::kState, "CONNECTING", "", "", ""},
        {">STATE:1700000000,ASSIGN_IP,,10.8.0.6,,,,", ManagementEvent::kState, "ASSIGN_IP", "",
         "10.8.0.6", ""},
        {">STATE:1700000000,CONNECTED,SUCCESS,10.8.0.6,203.0.113.5,1194,192.168.1.20,40123\r",
         ManagementEvent::kState, "CONNECTED", "SUCCESS", "10.8.0.6", "203.0.113.5"},
        {">STATE:1700000000,CONNECTED,SUCCESS,10.8.0.6,2001:db8::5,1194,,,fd00::6",
         ManagementEvent::kState, "CONNECTED", "SUCCESS", "10.8.0.6", "2001:db8::5"},
        {">STATE:1700000000,EXITING,auth-failure,,,,,", ManagementEvent::kState, "EXITING",
         "auth-failure", "", ""},
        {">STATE:1700000000", ManagementEvent::kOther, "", "", "", ""},
        {">FATAL:All connections have been connect-retry-max (1) times unsuccessful, exiting",
         ManagementEvent::kFatal, "",
         "All connections have been connect-retry-max (1) times unsuccessful, exiting", "", ""},
        {"SUCCESS: hold release succeeded\r", ManagementEvent::kOther, "", "", "", ""},
        {"END", ManagementEvent::kOther, "", "", "", ""},
        {"", ManagementEvent::kOther, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ManagementEvent e = ParseManagementLine(c.line);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.detail, c.detail);
        EXPECT_EQ(e.localAddress, c.local);
        EXPECT_EQ(e.remoteAddress, c.remote);
    }
}

// Each line is judged alone, with no memory of being inside a reply block. The HOLD among the
// reply's lines therefore still parses as kHold, and the other lines do not.
TEST(ManagementLineTest, HoldInsideAMultiLineReplyIsStillSeen) {
    const char* lines[] = {"OpenVPN CLIENT LIST", "Updated,2026-12-12",
                           ">HOLD:Waiting for hold release:10", "END"};
    int holds = 0;
    for (const char* line : lines)
        holds += ParseManagementLine(line).kind == ManagementEvent::kHold ? 1 : 0;
    EXPECT_EQ(holds, 1);
}

// Accepted text is wrapped in double quotes, with each quote and backslash escaped by a backslash;
// a"b\c becomes "a\"b\\c". Up to 127 characters pass and 128 are refused. Line breaks and embedded
// NUL bytes are refused outright instead of being escaped.
TEST(QuoteCredentialTest, EscapesAndRefusesWhatTheClientWouldCutOrMisread) {
    EXPECT_EQ(QuoteCredential("gamer"), std::optional<std::string>("\"gamer\""));
    EXPECT_EQ(QuoteCredential(R"(a"b\c)"), std::optional<std::string>(R"("a\"b\\c")"));
    EXPECT_EQ(QuoteCredential(""), std::optional<std::string>("\"\""));
    EXPECT_TRUE(QuoteCredential(std::string(127, 'x')).has_value());
    EXPECT_FALSE(QuoteCredential(std::string(128, 'x')).has_value());
    EXPECT_FALSE(QuoteCredential("pass\r\nsignal SIGTERM").has_value());
    EXPECT_FALSE(QuoteCredential(std::string_view("a\0b", 3)).has_value());
}

// One dial: the lines fed in order, the arguments to Finish, every state expected before Finish,
// and the final state and error.
struct Scenario {
    const char* name;
    std::vector<const char*> lines;
    bool userHangUp;
    bool timedOut;
    std::vector<uint32_t> states;  // reported in order, each with error 0
    DialProgress::Notification last;
};

// The lambda at the end of the instantiation turns each scenario's name into its test name.
class DialProgressTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(DialProgressTest, ReportsStatesAndTheEnding) {
    const Scenario& s = GetParam();
    DialProgress progress;
    std::vector<uint32_t> states;
    // States from opening the channel come first, then states from each event. Every notification
    // before Finish must carry error 0.
    for (const auto& n : progress.OnChannelOpen()) {
        EXPECT_EQ(n.error, 0u);
        states.push_back(n.state);
    }
    for (const char* line : s.lines) {
        for (const auto& n : progress.OnEvent(ParseManagementLine(line))) {
            EXPECT_EQ(n.error, 0u);
            states.push_back(n.state);
        }
    }
    EXPECT_EQ(states, s.states);
    const auto last = progress.Finish(s.userHangUp, s.timedOut);
    EXPECT_EQ(last.state, s.last.state);
    EXPECT_EQ(last.error, s.last.error);
}

// Feeding only a CONNECTED line still yields the whole run up to kConnected. After a reconnect,
// the run starts again from 2 rather than 1. A FATAL line before AUTH ends with kErrorNoResponse,
// while one after AUTH ends with kErrorVpnFailed. Failures end at the last state reached. A clean
// ending after CONNECTED gives kDisconnected with error 0, whether or not the user hung up. A
// hang-up before connecting gives kErrorUserDisconnection, and a timeout gives kErrorNoResponse.
INSTANTIATE_TEST_SUITE_P(
    Dials, DialProgressTest,
    ::testing::Values(
        Scenario{"ConnectedThenEnded",
                 {">HOLD:Waiting for hold release:0", ">PASSWORD:Need 'Auth' username/password",
                  ">STATE:1,WAIT,,,,,,", ">STATE:1,AUTH,,,,,,", ">STATE:1,ASSIGN_IP,,10.8.0.2,,,,",
                  ">STATE:1,CONNECTED,SUCCESS,10.8.0.2,10.231.0.2,1194,,",
                  ">STATE:2,EXITING,SIGTERM,,,,,"},
                 true,
                 false,
                 {1, 2, 3, 4, 5, 14, 18, kConnected},
                 {kDisconnected, 0}},
        Scenario{"WrongPassword",
                 {">HOLD:Waiting for hold release:0", ">STATE:1,WAIT,,,,,,", ">STATE:1,AUTH,,,,,,",
                  ">PASSWORD:Verification Failed: 'Auth'", ">STATE:1,EXITING,auth-failure,,,,,"},
                 false,
                 false,
                 {1, 2, 3, 4, 5},
                 {5, kErrorAuthenticationFailure}},
        Scenario{
            "NoServer",
            {">HOLD:Waiting for hold release:0", ">STATE:1,WAIT,,,,,,",
             ">STATE:5,RECONNECTING,server_poll,,,,,",
             ">FATAL:All connections have been connect-retry-max (1) times unsuccessful, exiting"},
            false,
            false,
            {1, 2},
            {2, kErrorNoResponse}},
        Scenario{"FatalAfterTheServerAnswered",
                 {">STATE:1,WAIT,,,,,,", ">STATE:1,AUTH,,,,,,", ">FATAL:Cannot open TUN/TAP dev"},
                 false,
                 false,
                 {1, 2, 3, 4, 5},
                 {5, kErrorVpnFailed}},
        Scenario{"CancelledWhileWaiting",
                 {">STATE:1,WAIT,,,,,,", ">STATE:2,EXITING,SIGTERM,,,,,"},
                 true,
                 false,
                 {1, 2},
                 {2, kErrorUserDisconnection}},
        Scenario{"TimedOutWithoutAnswer",
                 {">STATE:1,WAIT,,,,,,"},
                 false,
                 true,
                 {1, 2},
                 {2, kErrorNoResponse}},
        Scenario{"ReconnectedAfterALostTunnel",
                 {">STATE:1,CONNECTED,SUCCESS,10.8.0.2,10.231.0.2,1194,,",
                  ">STATE:2,RECONNECTING,ping-restart,,,,,", ">STATE:3,WAIT,,,,,,",
                  ">STATE:4,CONNECTED,SUCCESS,10.8.0.2,10.231.0.2,1194,,"},
                 false,
                 false,
                 {1, 2, 3, 4, 5, 14, 18, kConnected, 2, 3, 4, 5, 14, 18, kConnected},
                 {kDisconnected, 0}}),
    [](const ::testing::TestParamInfo<Scenario>& param) { return std::string(param.param.name); });

// connected() becomes true on a CONNECTED line, whose fourth and fifth fields give the local and
// remote addresses, and false again on a RECONNECTING line.
TEST(DialProgressTest, KeepsTheAddressesOnlyWhileConnected) {
    DialProgress progress;
    progress.OnEvent(ParseManagementLine(">STATE:1,CONNECTED,SUCCESS,10.8.0.2,10.231.0.2,1194,,"));
    EXPECT_TRUE(progress.connected());
    EXPECT_EQ(progress.localAddress(), "10.8.0.2");
    EXPECT_EQ(progress.remoteAddress(), "10.231.0.2");
    progress.OnEvent(ParseManagementLine(">STATE:2,RECONNECTING,ping-restart,,,,,"));
    EXPECT_FALSE(progress.connected());
}

}  // namespace
}  // namespace vx::ras
