// The program's object as a host meets it, over a scripted system: the traffic record, the
// interface's slots, the pages, destinations, the host's notifications and references, and
// what the object's end does to the connection. Sign-in runs against the development login
// server.
#include "app/program/vexalon_impl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTabWidget>
#include <cstring>
#include <string>
#include <vector>

#include "games/voice_channel.h"
#include "gui/main/main_form.h"
#include "gui/voice/voice_frame.h"
#include "include/vexalon.h"
#include "platform/settings/profile.h"
#include "tests/app/program/scripted_window.h"
#include "tests/support/child_process.h"

namespace vx {
namespace {

using vexalon::IVexalon;
using vexalon::TrafficInfo;

// A host that writes down what it hears and counts the references the program holds.
class RecordingHost : public vexalon::IVexalonHost {
public:
    // Clears the out pointer and refuses every id.
    int32_t QueryInterface(const vexalon::Guid&, void** object) override {
        *object = nullptr;
        return vexalon::kNoInterface;
    }
    // AddRef and Release return the new count, so tests can read the program's holds on the host.
    uint32_t AddRef() override { return ++references; }
    uint32_t Release() override { return --references; }
    // Counts the requests and hands back a handle of 0.
    uint32_t GetHandle() override {
        ++handleRequests;
        return 0;
    }
    // Each notification becomes one text line, so the tests compare whole sequences.
    void StateChanged(uint8_t state, const char* nodeName) override {
        events.push_back("state " + std::to_string(state) + " " + nodeName);
    }
    void ServerChanged(const char* name, const char* addresses, uint8_t kind,
                       int32_t started) override {
        events.push_back("server " + std::to_string(started) + " " + std::to_string(kind) + " " +
                         name + " " + addresses);
    }
    void VoiceRequest() override { events.push_back("voice request"); }

    // Starts at 1 for the host's own reference, so one held by the program shows as 2.
    uint32_t references = 1;  // the host's own
    int handleRequests = 0;
    std::vector<std::string> events;
};

// The fixture builds program objects over one ScriptedSystem. The window made by the first object
// is reached through ProgramWindow::Current().
class VexalonImplTest : public ::testing::Test {
protected:
    // The first object of the process: it makes the main window.
    IVexalon* Create() {
        TVexalonImpl::Setup setup;
        setup.window = system_.Setup();
        // Goes through the virtual LoginSettings, so the sign-in fixture can point the window at
        // its own login server.
        setup.loginSettings = [this] { return LoginSettings(); };
        // Each object returned is ended by Release, not by delete.
        return new TVexalonImpl(setup);
    }
    // Valid only while a window exists: Current() is null after the last object is released.
    ProgramWindow& Window() { return *ProgramWindow::Current(); }
    app::AccelerationController& Controller() { return Window().Controller(); }
    // Empty settings by default: most tests here never sign in.
    virtual app::LoginSettings LoginSettings() { return {}; }

    test::ScriptedSystem system_;
};

TEST_F(VexalonImplTest, TheTrafficRecordHoldsTheConnectionsCountersAndTheNodesName) {
    const std::string fortyCharacters = "0123456789012345678901234567890123456789";
    struct Case {
        const char* what;
        const char* connection;  // "", "vpn" or "proxy"
        std::string node;        // ticked (connected) or remembered (disconnected)
        std::string stored;      // the name as the record holds it
    };
    for (const Case& c :
         {Case{"nothing ticked or remembered", "", "", ""},
          Case{"a remembered node", "", "上海一号", "上海一号"},
          Case{"a long name over the VPN", "vpn", fortyCharacters, fortyCharacters.substr(0, 31)},
          Case{"the proxy", "proxy", "转发节点", "转发节点"}}) {
        SCOPED_TRACE(c.what);
        // A fresh system per case, so settings, window and traffic start clean.
        test::ScriptedSystem system;
        // Only the disconnected case with a name writes one, as the node the program remembers.
        if (std::strlen(c.connection) == 0 && !c.node.empty()) {
            ASSERT_TRUE(profile::WriteString(system.folder.File("Vexalon.ini"), "System",
                                             "ActiveRouteName", c.node));
        }
        TVexalonImpl::Setup setup;
        setup.window = system.Setup();
        IVexalon* object = new TVexalonImpl(setup);
        app::AccelerationController& controller = ProgramWindow::Current()->Controller();
        uint64_t sent = 0, received = 0;
        if (std::string(c.connection) == "vpn") {
            system.ConnectVpn(controller, c.node);
            // Every byte of the two counters differs, so a truncated or swapped half fails the
            // comparisons.
            system.backend.interfaceTraffic = {100, 0x0102030405060708ull, 0x1112131415161718ull};
            sent = system.backend.interfaceTraffic.bytesSent;
            received = system.backend.interfaceTraffic.bytesReceived;
        } else if (std::string(c.connection) == "proxy") {
            system.ConnectProxy(controller, c.node);
            // Proxy traffic is checked against the form's labels, then against the record below.
            system.backend.AddProxyTraffic(4321, 98765);
            // The numbers the window shows are the numbers the host gets.
            controller.timerTick();
            const TVXLMainForm& form = ProgramWindow::Current()->MainForm();
            sent = form.lblBytesSend->text().toULongLong();
            received = form.lblBytesRecv->text().toULongLong();
            EXPECT_EQ(sent, 4321u);
            EXPECT_EQ(received, 98765u);
        }

        TrafficInfo info;
        // Filled with 0xAB so any byte the call leaves unwritten shows up as nonzero.
        std::memset(&info, 0xAB, sizeof info);
        object->GetTrafficInfo(info);
        const bool connected = std::strlen(c.connection) != 0;
        EXPECT_EQ(info.connected, connected ? 1 : 0);
        if (!connected) {
            // While disconnected the reserved bytes must be cleared as well.
            for (uint8_t byte : info.reserved) EXPECT_EQ(byte, 0);
        }
        EXPECT_EQ(info.bytesSent, sent);
        EXPECT_EQ(info.bytesReceived, received);
        // The forty-character name is cut to its first 31 bytes.
        EXPECT_EQ(std::string(info.nodeName), c.stored);
        // The name is ended by a zero and nothing else follows it.
        for (size_t i = c.stored.size(); i < sizeof info.nodeName; ++i)
            EXPECT_EQ(info.nodeName[i], 0) << "byte " << i;
        // Each case's object is the only one, so its release ends that case's window.
        object->Release();
    }
}

TEST(TrafficRecordName, ALongNameIsCutWhereACharacterBegins) {
    struct Case {
        std::string name;
        std::string stored;
    };
    // 10 characters of 3 bytes each are 30 bytes; the 11th does not fit into 31.
    const std::string tenWide = "一二三四五六七八九十";
    // 32 'b's keep 31. "a" plus tenWide plus one more character is 34 bytes, cut after 31. "ab"
    // plus tenWide is 32 bytes; the tenth character would end at byte 32, so 2 + 27 = 29 bytes
    // remain.
    for (const Case& c :
         {Case{"", ""}, Case{std::string(31, 'a'), std::string(31, 'a')},
          Case{std::string(32, 'b'), std::string(31, 'b')}, Case{tenWide + "十一", tenWide},
          Case{"a" + tenWide + "十", "a" + tenWide},
          Case{"ab" + tenWide, "ab" + tenWide.substr(0, 27)}}) {
        char field[32];
        // Filled with 0x55 so a missing terminator or leftover bytes make the comparisons fail.
        std::memset(field, 0x55, sizeof field);
        CopyNodeName(c.name, field);
        EXPECT_EQ(std::string(field), c.stored) << c.name;
        // The last byte stays zero in every case, even when 31 bytes of the name fit.
        EXPECT_EQ(field[31], 0);
    }
}

TEST_F(VexalonImplTest, WithoutAMainWindowEverythingIsEmptyOrFalse) {
    IVexalon* first = Create();
    // A second object joins the first one's window.
    IVexalon* second = Create();
    EXPECT_EQ(&Window().MainForm(), &ProgramWindow::Current()->MainForm())
        << "a second object makes no window of its own";
    system_.ConnectVpn(Controller(), "上海一号");
    // The window ends with the object that made it, even though `second` still exists.
    first->Release();
    ASSERT_EQ(ProgramWindow::Current(), nullptr);

    TrafficInfo info;
    std::memset(&info, 0xAB, sizeof info);
    second->GetTrafficInfo(info);
    // Every byte must be zero, including the name and reserved fields.
    const TrafficInfo zero{};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
    EXPECT_FALSE(second->IsMainVisible());
    // Without a window these calls return false, and the calls that return nothing must simply not
    // fail.
    EXPECT_FALSE(second->AddDest(0, "game", "10.30.0.1"));
    EXPECT_FALSE(second->DelDest("game", 0, false));
    EXPECT_FALSE(second->DelAllDests());
    second->ShowVoice(0, false, "频道", "10.20.0.1");
    second->ShowGame(0, true);
    second->CloseMain();
    second->Release();
}

TEST_F(VexalonImplTest, DestinationsAreRegisteredOnlyWhileConnected) {
    IVexalon* object = Create();
    // While disconnected, the call fails before anything is stored.
    EXPECT_FALSE(object->AddDest(1, "频道", "10.20.0.1;10.20.0.2"))
        << "no route monitor runs while disconnected";
    EXPECT_EQ(Window().Destinations().CountDests(), 0u) << "nothing may be written";

    system_.ConnectVpn(Controller(), "上海一号");
    EXPECT_TRUE(object->AddDest(1, "频道", "10.20.0.1;10.20.0.2"));
    EXPECT_TRUE(object->AddDest(0, "game", "10.30.0.1"));
    // RoutesOnTunnel counts routes to the address on interface 42, the VPN's.
    EXPECT_EQ(system_.RoutesOnTunnel("10.20.0.2"), 1u);
    EXPECT_TRUE(object->DelDest("频道", 77, false));
    EXPECT_FALSE(Window().Destinations().IsDestRegistered(1, "频道"));
    // The first DelDest removed every destination of that name.
    EXPECT_FALSE(object->DelDest("频道", 0, false)) << "nothing left of that name";
    EXPECT_TRUE(object->DelAllDests());
    EXPECT_EQ(Window().Destinations().CountDests(), 0u);
    // Removing destinations alone never hangs up while the last argument is false.
    EXPECT_TRUE(system_.backend.hungUp.empty()) << "no disconnect was asked for";

    // With disconnect-when-empty, removing the last destination disconnects.
    ASSERT_TRUE(object->AddDest(0, "game", "10.30.0.1"));
    // The last argument true makes removing the last destination hang up.
    EXPECT_TRUE(object->DelDest("game", 0, true));
    EXPECT_EQ(system_.backend.hungUp, std::vector<uint32_t>{system_.backend.dialHandle});
    // Runs the queued hang-up to its end before the object is released.
    test::ScriptedSystem::Settle(Controller());
    object->Release();
}

TEST_F(VexalonImplTest, SlotsAreInTheDeclaredOrderAndTheEmptyOnesChangeNothing) {
    IVexalon* object = Create();
    // Host programs call through the table by position: the positions are the interface.
    void** table = *reinterpret_cast<void***>(object);
    using Count = uint32_t (*)(IVexalon*);
    using Flag = bool (*)(IVexalon*);
    using Slot = void (*)(IVexalon*);
    // The count goes from 1 to 2.
    EXPECT_EQ(reinterpret_cast<Count>(table[1])(object), 2u) << "slot 1: AddRef";
    EXPECT_EQ(reinterpret_cast<Count>(table[2])(object), 1u) << "slot 2: Release";
    EXPECT_FALSE(reinterpret_cast<Flag>(table[12])(object)) << "slot 12: IsMainVisible";
    system_.ConnectVpn(Controller(), "上海一号");
    ASSERT_TRUE(object->AddDest(0, "game", "10.30.0.1"));
    EXPECT_TRUE(reinterpret_cast<Flag>(table[15])(object)) << "slot 15: DelAllDests";
    EXPECT_EQ(Window().Destinations().CountDests(), 0u);

    ASSERT_TRUE(object->AddDest(0, "game", "10.30.0.1"));
    const int page = Window().MainForm().OpBook->currentIndex();
    // Slots 9, 11 and Reserved16 are the empty ones: the checks below show destinations,
    // connection, page and visibility unchanged.
    reinterpret_cast<Slot>(table[9])(object);
    reinterpret_cast<Slot>(table[11])(object);
    object->Reserved16(1, 2);
    EXPECT_EQ(Window().Destinations().CountDests(), 1u);
    EXPECT_TRUE(Controller().connected());
    EXPECT_EQ(Window().MainForm().OpBook->currentIndex(), page);
    EXPECT_FALSE(object->IsMainVisible());

    void* same = nullptr;
    // A query for the object's own id returns the object itself and takes a reference, which the
    // next Release gives back.
    EXPECT_EQ(object->QueryInterface(vexalon::kIdVexalon, &same), vexalon::kOk);
    EXPECT_EQ(same, object);
    object->Release();
    // Set to non-null so the test can see the refused query clear it.
    void* other = &same;
    const vexalon::Guid unknownId = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(object->QueryInterface(unknownId, &other), vexalon::kNoInterface);
    EXPECT_EQ(other, nullptr);
    // Drops the reference from Create, ending the object.
    object->Release();
}

TEST_F(VexalonImplTest, ThePagesAreChosenByTheirCalls) {
    IVexalon* object = Create();
    QTabWidget* book = Window().MainForm().OpBook;
    // The voice page takes the channel's name and its semicolon-separated addresses.
    object->ShowVoice(0, false, "频道一", "10.20.0.1;10.20.0.2");
    EXPECT_EQ(book->currentWidget()->objectName(), "Voice");
    EXPECT_EQ(Window().VoiceFrame().edtName->text(), "频道一");
    EXPECT_EQ(Window().VoiceFrame().Channel().voiceAddresses(), "10.20.0.1;10.20.0.2");
    EXPECT_TRUE(object->IsMainVisible()) << "the page is shown";
    object->ShowGame(0, false);
    EXPECT_EQ(book->currentWidget()->objectName(), "Game");
    // A toggle shows a hidden window and leaves a visible one as it is.
    object->ShowVoice(0, true, "频道二", "10.20.0.3");
    EXPECT_TRUE(object->IsMainVisible());
    EXPECT_EQ(book->currentWidget()->objectName(), "Voice");
    EXPECT_EQ(Window().VoiceFrame().edtName->text(), "频道二");
    // CloseMain hides the window.
    object->CloseMain();
    EXPECT_FALSE(object->IsMainVisible());
    object->ShowGame(0, true);
    EXPECT_TRUE(object->IsMainVisible());
    EXPECT_EQ(book->currentWidget()->objectName(), "Game");
    object->CloseMain();
    EXPECT_FALSE(object->IsMainVisible());
    object->Release();
}

TEST_F(VexalonImplTest, TheHostHearsTheFirstObjectsWindowAndIsReleasedWithTheLastObject) {
    RecordingHost host, laterHost;
    IVexalon* object = Create();
    // The object takes one reference on the host.
    object->SetHost(&host);
    EXPECT_EQ(host.references, 2u);
    IVexalon* second = Create();

    // The second object exists, yet the host hears each state only once.
    system_.ConnectVpn(Controller(), "上海一号");
    EXPECT_EQ(host.events, (std::vector<std::string>{"state 2 上海一号", "state 1 上海一号"}))
        << "each state once, from the window's first object only";
    host.events.clear();
    object->ShowVoice(0, false, "频道一", "10.20.0.1;10.20.0.2");
    // Starting the voice speed-up and then stopping it yields the sequence of events below.
    Window().VoiceFrame().btnSpeedVoice->click();
    Window().VoiceFrame().btnStopSpeed->click();
    test::ScriptedSystem::Settle(Controller());
    EXPECT_EQ(host.events, (std::vector<std::string>{
                               "voice request",
                               "server 1 1 频道一 10.20.0.1;10.20.0.2",
                               // The stop removes the last destination, which disconnects,
                               // and then tells the listeners.
                               "state 3 上海一号",
                               "server 0 1 频道一 10.20.0.1;10.20.0.2",
                           }));

    // A host set later replaces the first, which is let go.
    second->SetHost(&laterHost);
    EXPECT_EQ(host.references, 1u);
    EXPECT_EQ(laterHost.references, 2u);
    // The second object's end leaves the connection and the host in place.
    system_.ConnectVpn(Controller(), "上海一号");
    // Cleared so only hang-ups caused by the releases below count.
    system_.backend.hungUp.clear();
    second->Release();
    EXPECT_TRUE(Controller().connected());
    EXPECT_TRUE(system_.backend.hungUp.empty());
    // The remaining object still holds the host.
    EXPECT_EQ(laterHost.references, 2u);
    // The last object's end disconnects and lets the host go.
    object->Release();
    // The last object's end hangs up the dial.
    EXPECT_EQ(system_.backend.hungUp, std::vector<uint32_t>{system_.backend.dialHandle});
    EXPECT_EQ(laterHost.references, 1u);
    EXPECT_EQ(ProgramWindow::Current(), nullptr);
}

TEST_F(VexalonImplTest, ReleasingTheObjectWithdrawsTheProxy) {
    IVexalon* object = Create();
    system_.ConnectProxy(Controller(), "转发节点");
    // The proxy connect registered a proxy in the backend.
    ASSERT_TRUE(system_.backend.proxyRegistered);
    object->Release();
    EXPECT_FALSE(system_.backend.proxyRegistered) << "the proxy registration outlived the program";
}

// Sign-in against the development login server.
class VexalonSignInTest : public VexalonImplTest {
protected:
    // The last octet takes the pid's low byte with its lowest bit cleared, plus 1, so it is odd
    // and between 1 and 255. For pid 4660 (0x1234): 0x12 = 18 and (0x34 & 0xfe) + 1 = 53, giving
    // 127.73.18.53.
    static std::string OwnAddress() {
        const unsigned pid = static_cast<unsigned>(getpid());
        return "127.73." + std::to_string((pid >> 8) & 0xff) + "." +
               std::to_string((pid & 0xfe) + 1);
    }
    void SetUp() override {
        test::MarkPortable(system_.folder.path());
        // One account line for the test server.
        test::WriteTextFile(serverDir_.File("accounts"), "alice secret vpn-alice vpn-pass\n");
        // Writing and then removing a file leaves an empty files folder behind.
        test::WriteTextFile(serverDir_.File("files/.keep"), "");
        ASSERT_EQ(unlink(serverDir_.File("files/.keep").c_str()), 0);
        // Port 0 lets the system choose a free port, which the server prints after "listening ".
        server_ = test::ChildProcess(
            {test::BinDir() + "vexalon-loginserver", "--listen", OwnAddress(), "--port", "0",
             "--accounts", serverDir_.File("accounts"), "--files", serverDir_.File("files")},
            {}, {}, true);
        ASSERT_TRUE(test::WaitUntil(
            [&] { return server_.Output().find("listening ") != std::string::npos; }));
        const std::string out = server_.Output();
        // Parses the digits after "listening " (10 characters); stoi stops at the first non-digit.
        port_ = static_cast<uint16_t>(std::stoi(out.substr(out.find("listening ") + 10)));
        const std::string ini = system_.folder.File("Vexalon.ini");
        // Points the program at this test's server address.
        ASSERT_TRUE(profile::WriteString(ini, "System", "LoginServer", OwnAddress()));
        // All web pages go to port 1 on loopback, where nothing answers.
        for (const char* page : {"ReadmePage", "RegisterPage", "FindPassPage", "ForumPage"})
            ASSERT_TRUE(profile::WriteString(ini, "Service", page, "http://127.0.0.1:1/"));
    }
    app::LoginSettings LoginSettings() override {
        app::LoginSettings settings;
        settings.programFolder = system_.folder.path();
        settings.programFile = "Vexalon";
        settings.service = app::LoadServiceSettings(settings.IniFile());
        // The port the server printed, since the settings file gives only the address.
        settings.port = port_;
        return settings;
    }
    size_t SignIns() {
        const std::string out = server_.Output();
        size_t count = 0;
        const std::string line = "login account=alice";
        // Searching again from `at + 1` counts each sign-in line once.
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
            ++count;
        return count;
    }

    test::TempDir serverDir_;
    test::ChildProcess server_;
    uint16_t port_ = 0;
};

TEST_F(VexalonSignInTest, SignsInOnceAndOnlyThenShowsAndTogglesTheWindow) {
    IVexalon* object = Create();
    // Before sign-in, ShowMain does not show the window.
    object->ShowMain(0, false);
    EXPECT_FALSE(object->IsMainVisible()) << "shown before sign-in";

    // A silent sign-in that fails opens the window and waits for the user: close it, so the
    // failure shows as one instead of a hang.
    QTimer guard;
    // Each time it fires, the timer closes whatever modal dialog is active, so a failed sign-in
    // ends the test instead of hanging it.
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    guard.start(30000);
    // A sign-in with the account written in SetUp.
    ASSERT_TRUE(object->SignIn("alice", "secret", false)) << server_.Output();
    EXPECT_EQ(Window().MainForm().lblUserName->text(), "alice") << "the account is shown";
    const size_t signIns = SignIns();
    EXPECT_EQ(signIns, 1u) << server_.Output();
    // With the server gone, a second sign-in that tried to reach it could not succeed.
    server_.Kill(15);
    server_.Wait();
    EXPECT_TRUE(object->SignIn("", "", true)) << "a second sign-in shows nothing and succeeds";
    guard.stop();
    EXPECT_EQ(SignIns(), signIns);
    // Signing in did not show the window by itself.
    EXPECT_FALSE(object->IsMainVisible());

    object->ShowMain(0, false);
    EXPECT_TRUE(object->IsMainVisible());
    // A second call without the toggle flag changes nothing.
    object->ShowMain(0, false);
    EXPECT_TRUE(object->IsMainVisible()) << "without toggle it stays shown";
    object->ShowMain(0, true);
    EXPECT_FALSE(object->IsMainVisible()) << "toggled on a visible window";
    object->ShowMain(0, true);
    EXPECT_TRUE(object->IsMainVisible()) << "toggled on a hidden window";
    object->Release();
}

}  // namespace
}  // namespace vx
