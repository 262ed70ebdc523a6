// The main window's node list and list of accelerated connections, bound to the controller:
// the ticked node in red and connected to, the remembered node ticked again after a reload,
// a stopped measurement, the destinations grouped by name, the removal buttons, a change of
// the register in another process, and the list while disconnected.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>

#include "app/program/main_window_parts.h"
#include "app/station_pump.h"
#include "gui/main/main_form.h"
#include "gui/main/route_list_view.h"
#include "netctl/addresses.h"
#include "platform/settings/profile.h"
#include "route/messages.h"
#include "tests/app/destinations/fake_route_table.h"
#include "tests/app/nodes/scripted_probe.h"
#include "tests/app/scripted_backend.h"
#include "tests/gui/support/form_application.h"
#include "tests/support/child_process.h"
#include "tests/support/pump_until.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
using test::PumpUntil;
using test::ScriptedProbe;

uint32_t A(const char* text) {
    return netctl::StrToIP(text);
}

struct NodeRowShown {
    QString name, progress, delay, loss;
    bool ticked = false;
    bool red = false;
    bool operator==(const NodeRowShown&) const = default;
};

void PrintTo(const NodeRowShown& item, std::ostream* out) {
    *out << item.name.toStdString() << " [" << item.progress.toStdString() << " "
         << item.delay.toStdString() << " " << item.loss.toStdString() << "]"
         << (item.ticked ? " ticked" : "") << (item.red ? " red" : "");
}

class MainWindowListsTest : public ::testing::Test {
protected:
    MainWindowListsTest() {
        EXPECT_TRUE(remembered);
        test::WriteTextFile(dir.File("routes.dat"),
                            "[Routes]\nLogin=login.vexalon.example\nShanghai=10.0.0.1\n"
                            "Beijing=10.0.0.2:6900\nGuangzhou=10.0.0.3\n");
        parts.Nodes().setProbe(probe.Probe());
        parts.Destinations().setMonitorPeriod(std::nullopt);  // passes only by hand
        QObject::connect(&parts.Nodes(), &app::NodeList::measurementFinished,
                         [this] { ++finished; });
    }
    ~MainWindowListsTest() override { probe.Open(); }

    std::string Settings() const { return dir.File("Vexalon.ini"); }
    std::string Remembered() const {
        return profile::ReadString(Settings(), "System", "ActiveRoute", "<none>");
    }
    // Reloads the node list with every node answering the quick probe at once.
    void Reload(std::initializer_list<std::pair<const char*, uint32_t>> answers,
                const std::function<void()>& reload) {
        for (const auto& [address, ms] : answers) probe.Script(address, {ms});
        const int before = finished;
        reload();
        ASSERT_TRUE(PumpUntil([&] { return finished > before; }, 5s));
    }
    std::vector<NodeRowShown> NodeRows() const {
        std::vector<NodeRowShown> items;
        for (int i = 0; i < form.lstRoutes->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = form.lstRoutes->topLevelItem(i);
            const bool red = item->foreground(0).color() == RouteListView::TickedColour() &&
                             item->foreground(2).color() == RouteListView::TickedColour();
            items.push_back({item->text(0), item->text(1), item->text(2), item->text(3),
                             item->checkState(0) == Qt::Checked, red});
        }
        return items;
    }
    QTreeWidgetItem* NodeItem(const char* name) const {
        const auto found = form.lstRoutes->findItems(QString::fromUtf8(name), Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.first();
    }
    std::vector<std::pair<QString, QString>> ConnItems() const {
        std::vector<std::pair<QString, QString>> items;
        for (int i = 0; i < form.lstConn->topLevelItemCount(); ++i)
            items.emplace_back(form.lstConn->topLevelItem(i)->text(0),
                               form.lstConn->topLevelItem(i)->text(1));
        return items;
    }
    // Connects the controller over the VPN (interface 42, own address 10.8.0.6), with the
    // window that other processes post to.
    void ConnectVpn() {
        ASSERT_TRUE(controller.createStationWindow(TVXLMainForm::Caption().toStdString()));
        backend.vpnHandle = 7;
        backend.projected = true;
        ASSERT_TRUE(controller.checkConnection());
        ASSERT_TRUE(controller.connected());
        ASSERT_TRUE(parts.Destinations().monitorRunning());
    }

    QApplication& application = test::FormApplication();  // before the first widget
    test::IsolatedSystem system;
    test::TempDir dir;
    // The node ticked in an earlier run, read by the controller as it starts.
    const bool remembered =
        profile::WriteString(dir.File("Vexalon.ini"), "System", "ActiveRoute", "10.0.0.2") &&
        profile::WriteString(dir.File("Vexalon.ini"), "System", "ActiveRouteName", "Beijing");
    ScriptedProbe probe;
    test::FakeRouteTable routes;
    app::test::ScriptedBackend backend;
    app::AccelerationController controller{backend, Settings()};
    TVXLMainForm form{controller};
    app::StationPump pump;
    std::vector<std::vector<client::NodeReportEntry>> reports;
    MainWindowParts parts{
        controller, form, MainWindowParts::Places{dir.path(), Settings(), dir.File("Vexalon.dat")},
        routes,
        [this](const std::vector<client::NodeReportEntry>& report) { reports.push_back(report); }};
    int finished = 0;
};

TEST_F(MainWindowListsTest, TheTickedNodeIsRedConnectedToAndTickedAgainAfterAReload) {
    EXPECT_EQ(controller.savedRouteName(), "Beijing") << "the node of the last run";
    controller.postLog(0, "上一行");
    Reload({{"10.0.0.1", 80}, {"10.0.0.2", 20}, {"10.0.0.3", 50}}, [this] {
        parts.ReloadRoutes();
        EXPECT_EQ(form.lblLog->text(), QString::fromUtf8(app::node_texts::kTesting));
    });
    EXPECT_EQ(NodeRows(),
              (std::vector<NodeRowShown>{{"Beijing", "100%", "20", "0%", true, true},
                                         {"Guangzhou", "100%", "50", "0%", false, false},
                                         {"Shanghai", "100%", "80", "0%", false, false}}));
    ASSERT_TRUE(controller.activeNode());
    EXPECT_EQ(controller.activeNode()->address, "10.0.0.2");
    EXPECT_EQ(controller.activeNode()->port, 6900);
    EXPECT_EQ(form.lblLog->text(), "上一行") << "the log's last line once the test ends";
    EXPECT_EQ(form.btnTestSpeed->text(), QString::fromUtf8(app::node_texts::kTestButton));
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].size(), 3u);
    EXPECT_EQ(reports[0][0].address, A("10.0.0.1")) << "the report goes in the list's order";

    EXPECT_TRUE(controller.savedRouteName().empty()) << "a tick supersedes the remembered node";

    // A tick on another node moves the tick and the colour, and the connection's node.
    NodeItem("Shanghai")->setCheckState(0, Qt::Checked);
    EXPECT_EQ(NodeRows(),
              (std::vector<NodeRowShown>{{"Beijing", "100%", "20", "0%", false, false},
                                         {"Guangzhou", "100%", "50", "0%", false, false},
                                         {"Shanghai", "100%", "80", "0%", true, true}}));
    ASSERT_TRUE(controller.activeNode());
    EXPECT_EQ(controller.activeNode()->name, "Shanghai");
    EXPECT_EQ(controller.activeNode()->port, 0);
    EXPECT_EQ(Remembered(), "10.0.0.1");

    // routes.dat replaced: no node until the quick test ends, then the remembered one again.
    Reload({{"10.0.0.1", 30}, {"10.0.0.2", 40}, {"10.0.0.3", 50}}, [this] {
        emit controller.routesFileUpdated();
        EXPECT_FALSE(controller.activeNode()) << "a reload forgets the ticked node";
        for (const NodeRowShown& item : NodeRows()) EXPECT_FALSE(item.ticked || item.red);
    });
    EXPECT_EQ(NodeRows().front(), (NodeRowShown{"Shanghai", "100%", "30", "0%", true, true}));
    ASSERT_TRUE(controller.activeNode());
    EXPECT_EQ(controller.activeNode()->address, "10.0.0.1");

    // Unticking the only ticked node leaves none, and the remembered one as it was.
    NodeItem("Shanghai")->setCheckState(0, Qt::Unchecked);
    for (const NodeRowShown& item : NodeRows()) EXPECT_FALSE(item.ticked || item.red);
    EXPECT_FALSE(controller.activeNode());
    EXPECT_EQ(Remembered(), "10.0.0.1");
}

TEST_F(MainWindowListsTest, StoppingTheTestKeepsPartialValuesAndSortsAtOnce) {
    Reload({{"10.0.0.1", 10}, {"10.0.0.2", 20}, {"10.0.0.3", 30}},
           [this] { parts.ReloadRoutes(); });
    // Shanghai answers twice, Beijing once, Guangzhou not before the stop.
    probe.Script("10.0.0.1", {300, 300});
    probe.Script("10.0.0.2", {20});
    probe.Script("10.0.0.3", {});
    form.btnTestSpeed->click();
    EXPECT_EQ(form.btnTestSpeed->text(), QString::fromUtf8(app::node_texts::kStopButton));
    ASSERT_TRUE(PumpUntil(
        [this] {
            return NodeItem("Shanghai")->text(1) == "10%" && NodeItem("Beijing")->text(1) == "5%";
        },
        5s));
    form.btnTestSpeed->click();
    ASSERT_TRUE(PumpUntil([this] { return finished == 2; }, 5s));
    EXPECT_EQ(form.btnTestSpeed->text(), QString::fromUtf8(app::node_texts::kTestButton));
    EXPECT_TRUE(form.btnTestSpeed->isEnabled());
    EXPECT_EQ(NodeRows(), (std::vector<NodeRowShown>{{"Beijing", "5%", "20", "0%", true, true},
                                                     {"Shanghai", "10%", "300", "0%", false, false},
                                                     {"Guangzhou", "", "", "", false, false}}));
    ASSERT_EQ(reports.size(), 2u);
    ASSERT_EQ(reports[1].size(), 3u);
    // Sent before the sort, in the order the list had while measuring.
    EXPECT_EQ(reports[1][0].address, A("10.0.0.1"));
    EXPECT_EQ(reports[1][0].probes, 2u);
    EXPECT_EQ(reports[1][0].averageDelay, 300u);
    EXPECT_EQ(reports[1][2].address, A("10.0.0.3"));
    EXPECT_EQ(reports[1][2].averageDelay, static_cast<uint32_t>(app::kUntestedAverage));
}

TEST_F(MainWindowListsTest, DestinationsAreGroupedByNameAndRemovedByName) {
    parts.setRunningGameName([] { return std::string("Legends"); });
    ConnectVpn();
    app::DestinationService& dests = parts.Destinations();
    ASSERT_TRUE(dests.AddDest(app::kGameDestinations, "Legends", "1.1.1.1"));
    // A routed program's report, as the provider sends it.
    EXPECT_EQ(controller.handleMessage(WM_ROUTE_ADDDEST, 0, A("4.4.4.4")), 1u);
    EXPECT_EQ(routes.Routes(A("4.4.4.4"), 42), 1u);
    ASSERT_TRUE(dests.AddDest(app::kVoiceDestinations, "legends", "2.2.2.2"));
    ASSERT_TRUE(dests.AddDest(app::kVoiceDestinations, "Voice", "1.1.1.1;3.3.3.3"));
    // The register's broadcast reaches this window through the station.
    ASSERT_TRUE(PumpUntil([this] { return ConnItems().size() == 2; }, 5s));
    EXPECT_EQ(ConnItems(), (std::vector<std::pair<QString, QString>>{
                               {"Legends", "1.1.1.1; 4.4.4.4; 2.2.2.2"}, {"Voice", "3.3.3.3"}}));

    // Without a selected row "移除当前" removes nothing.
    form.lstConn->clearSelection();
    form.btnDelteRoute->click();
    EXPECT_EQ(ConnItems().size(), 2u);

    form.lstConn->setCurrentItem(form.lstConn->topLevelItem(0));
    form.btnDelteRoute->click();
    EXPECT_EQ(ConnItems(), (std::vector<std::pair<QString, QString>>{{"Voice", "3.3.3.3"}}));
    EXPECT_FALSE(dests.IsDestRegistered(app::kGameDestinations, "Legends"));
    EXPECT_FALSE(dests.IsDestRegistered(app::kVoiceDestinations, "Legends"));
    EXPECT_TRUE(dests.IsDestRegistered(app::kVoiceDestinations, "Voice"));
    ASSERT_TRUE(PumpUntil(
        [this] {
            return form.lstLog->count() > 0 &&
                   form.lstLog->item(form.lstLog->count() - 1)->text() == "已经停止加速Legends";
        },
        5s));
    EXPECT_TRUE(controller.connected()) << "the buttons never disconnect";
    // The monitor's next pass takes the name's routes away, keeping the address another
    // name still holds.
    ASSERT_TRUE(dests.monitor()->RunPass());
    EXPECT_EQ(routes.Routes(A("4.4.4.4"), 42), 0u);
    EXPECT_EQ(routes.Routes(A("2.2.2.2"), 42), 0u);
    EXPECT_EQ(routes.Routes(A("1.1.1.1"), 42), 1u);
    EXPECT_EQ(routes.Routes(A("3.3.3.3"), 42), 1u);

    form.btnDeleteAllRoute->click();
    EXPECT_TRUE(ConnItems().empty());
    EXPECT_EQ(dests.CountDests(), 0u);
}

TEST_F(MainWindowListsTest, AnotherProgramsRegistrationShowsAndNothingShowsDisconnected) {
    ConnectVpn();
    const std::string registerFile = dir.File("Vexalon.dat");
    // Another main program on the machine registers a destination in the shared register.
    EXPECT_EQ(test::RunInChild([registerFile] {
                  test::FakeRouteTable otherRoutes;
                  app::DestinationService other(registerFile, "", otherRoutes);
                  other.setMonitorPeriod(std::nullopt);
                  other.setConnected(true);
                  other.StartRouteMonitor("10.9.0.2", 9);
                  return other.AddDest(app::kGameDestinations, "Other", "5.5.5.5") ? 0 : 1;
              }),
              0);
    ASSERT_TRUE(PumpUntil([this] { return !ConnItems().empty(); }, 5s));
    EXPECT_EQ(ConnItems(), (std::vector<std::pair<QString, QString>>{{"Other", "5.5.5.5"}}));

    // The connection goes: the list empties and stays empty while the file keeps the name.
    backend.projected = false;
    EXPECT_FALSE(controller.checkConnection());
    EXPECT_TRUE(ConnItems().empty());
    controller.handleMessage(WM_DESTS_CHANGED, 0, 0);
    EXPECT_TRUE(ConnItems().empty());
    EXPECT_TRUE(parts.Destinations().Rows().empty());
    EXPECT_EQ(parts.Destinations().CountDests(), 1u);
}

}  // namespace
}  // namespace vx
