// The node list: measurements through a scripted probe, the rows' texts, the radio-like
// ticks with the remembered node, sorting, stopping and results that arrive too late.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <map>
#include <thread>

#include "app/nodes/node_list.h"
#include "netctl/addresses.h"
#include "platform/settings/profile.h"
#include "tests/app/nodes/scripted_probe.h"
#include "tests/support/pump_until.h"
#include "tests/support/temp_env.h"

namespace vx::app {
namespace {

using namespace std::chrono_literals;
using test::PumpUntil;
using test::ScriptedProbe;
using Answer = ScriptedProbe::Answer;
// An empty answer is a lost probe: the list counts it in the loss and, by the expected averages
// below, as a delay of 1000.
constexpr Answer kLost = std::nullopt;

// Builds a script of `count` equal answers.
std::vector<Answer> Repeat(size_t count, Answer answer) {
    return std::vector<Answer>(count, answer);
}

// The fixture builds a list over a temporary folder with a scripted probe. It records each report
// and counts finished measurements in `finished`, which the tests compare against 1, 2 and so on.
class NodeListTest : public ::testing::Test {
protected:
    // Measurement results arrive as Qt events, so a core application must exist. argc and argv are
    // static because Qt keeps referring to them for the application's whole life.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "node_list_test";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr)
            new QCoreApplication(argc, argv);
    }

    // The Login entry is not a node: the tests expect only the three addressed rows. Beijing's
    // entry also carries port 6900.
    NodeListTest() {
        WriteRoutes(
            "[Routes]\nLogin=login.vexalon.example\nShanghai=10.0.0.1\nBeijing=10.0.0.2:6900\n"
            "Guangzhou=10.0.0.3\n");
        // Each test later swaps in another ScriptedProbe for its measurement, because the quick
        // measurement has already used this one's answers.
        list.setProbe(probe.Probe());
        // Stores every report the list sends, one per finished measurement.
        list.setReportSink([this](const std::vector<client::NodeReportEntry>& report) {
            reports.push_back(report);
        });
        QObject::connect(&list, &NodeList::measurementFinished, [this] { ++finished; });
    }
    // Opens every gate, so probes still waiting past their script return at once instead of after
    // their time-out.
    ~NodeListTest() override {
        for (ScriptedProbe* each : {&probe, &second, &third}) each->Open();
    }

    void WriteRoutes(const std::string& text) { test::WriteTextFile(dir.File("routes.dat"), text); }
    std::string Settings(const char* key) {
        return profile::ReadString(dir.File("Vexalon.ini"), "System", key, "<none>");
    }
    // Rows move when the list sorts, so tests look a node up by address. Returns -1 when no row
    // has it.
    int RowOf(const std::string& address) {
        for (int i = 0; i < list.count(); ++i)
            if (list.row(i).node->address() == address)
                return i;
        return -1;
    }
    // Loads the list with the quick measurement answered at once by every node.
    void Reload(uint32_t ms = 50) {
        // One scripted answer per node is enough for the quick measurement that a reload starts.
        for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
            probe.Script(address, {ms});
        // Remembers the count so the wait below ends on this reload's finish, not an earlier one.
        const int before = finished;
        list.reloadRoutes();
        // PumpUntil keeps the event loop running so queued results are handled, and gives up after
        // 5 s.
        ASSERT_TRUE(PumpUntil([&] { return finished > before; }, 5s));
    }

    // Holds routes.dat and Vexalon.ini for this test only.
    test::TempDir dir;
    // Declared before the list, so they outlive its probe threads.
    ScriptedProbe probe, second, third;
    // Members initialise in declaration order, so `dir` already exists when the list takes its
    // paths.
    NodeList list{dir.path(), dir.File("Vexalon.ini")};
    std::vector<std::vector<client::NodeReportEntry>> reports;
    int finished = 0;
};

TEST_F(NodeListTest, FullMeasurementShowsProgressDelayAndLossAndSortsByAverage) {
    // After the reload `finished` is 1, so the full measurement's end is `finished == 2`.
    Reload();
    std::vector<Answer> fifteenOfTwenty = Repeat(15, 40u);
    // Five losses go in after the third answer: 3 hits, 5 lost, 12 hits, 20 answers in all.
    fifteenOfTwenty.insert(fifteenOfTwenty.begin() + 3, 5, kLost);
    // A fresh script per address: the quick measurement used the old ones.
    ScriptedProbe& full = second;
    full.Script("10.0.0.1", fifteenOfTwenty);
    // Every probe of this node is lost, giving 100% loss and an average of 1000.
    full.Script("10.0.0.2", Repeat(20, kLost));
    full.Script("10.0.0.3", Repeat(20, 7u));
    list.setProbe(full.Probe());
    // Starts the full measurement of 20 probes per node.
    list.testSpeedClicked();
    EXPECT_TRUE(list.speedTesting());
    EXPECT_EQ(list.speedProbeCount(), 20);
    ASSERT_TRUE(PumpUntil([&] { return finished == 2; }, 5s));
    EXPECT_FALSE(list.speedTesting());

    struct Expected {
        const char* address;
        const char* progress;
        const char* delay;
        const char* loss;
    } expected[] = {
        // (15 × 40 + 5 × 1000) / 20
        {"10.0.0.3", "100%", "7", "0%"},
        {"10.0.0.1", "100%", "280", "25%"},
        {"10.0.0.2", "100%", "1000", "100%"},
    };
    ASSERT_EQ(list.count(), 3);
    for (int i = 0; i < 3; ++i) {
        const NodeRow& row = list.row(i);
        // Ascending average: 7, then 280, then 1000.
        EXPECT_EQ(row.node->address(), expected[i].address) << "sorted by average, row " << i;
        EXPECT_EQ(row.progress.toStdString(), expected[i].progress) << expected[i].address;
        EXPECT_EQ(row.delay.toStdString(), expected[i].delay) << expected[i].address;
        EXPECT_EQ(row.loss.toStdString(), expected[i].loss) << expected[i].address;
    }
    // The report goes out before the sort, in the order the list had then.
    ASSERT_EQ(reports.size(), 2u);
    // The report keeps the unsorted order, so entries are matched by their numeric address rather
    // than by position.
    std::map<uint32_t, client::NodeReportEntry> byAddress;
    for (const auto& entry : reports.back()) byAddress[entry.address] = entry;
    const auto& first = byAddress.at(netctl::StrToIP("10.0.0.1"));
    EXPECT_EQ(first.averageDelay, 280u);
    EXPECT_EQ(first.probes, 20u);
    // The five losses from the script above.
    EXPECT_EQ(first.lost, 5u);
    EXPECT_EQ(byAddress.at(netctl::StrToIP("10.0.0.2")).lost, 20u);
}

TEST_F(NodeListTest, FirstResultOfTwentyShowsFivePercent) {
    Reload();
    ScriptedProbe& slow = second;
    slow.Script("10.0.0.1", {33u});
    list.setProbe(slow.Probe());
    // Only one answer is scripted for 10.0.0.1. Every further probe, and every probe of the other
    // nodes, waits at the gate.
    list.startSpeedTest(kFullProbeCount);
    const int row = RowOf("10.0.0.1");
    EXPECT_TRUE(list.row(row).progress.isEmpty()) << "a new measurement empties the texts";
    ASSERT_TRUE(PumpUntil([&] { return !list.row(row).progress.isEmpty(); }, 5s));
    // One result out of 20 probes is 5%.
    EXPECT_EQ(list.row(row).progress.toStdString(), "5%");
    EXPECT_EQ(list.row(row).delay.toStdString(), "33");
    EXPECT_EQ(list.row(row).loss.toStdString(), "0%");
    // The average over the single answer received so far.
    EXPECT_EQ(list.row(row).node->Counters().average, 33);
    // Nodes without a result yet sort last.
    EXPECT_EQ(list.row(RowOf("10.0.0.2")).node->Counters().average, kUntestedAverage);
    // Lets every waiting probe return as lost at once, so the measurement can end quickly.
    slow.Open();
    list.testSpeedClicked();
    ASSERT_TRUE(PumpUntil([&] { return finished == 2; }, 5s));
}

TEST_F(NodeListTest, ResultsForRowsOfAnEarlierListAreIgnored) {
    Reload();
    // Every result of this measurement is queued but not yet handled when the list is
    // reloaded with other nodes, one of them at an address of the old list.
    ScriptedProbe& instant = second;
    // Twenty quick answers per node, so all results are produced almost at once.
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
        instant.Script(address, Repeat(20, 5u));
    list.setProbe(instant.Probe());
    list.startSpeedTest(kFullProbeCount);
    // No events are processed during the sleep, so the probes' results stay queued and unhandled.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    WriteRoutes("[Routes]\nLogin=x\nHangzhou=10.0.0.9\nShanghai again=10.0.0.1\n");
    ScriptedProbe& silent = third;
    // The new measurement's probes all wait, so only stale results could fill any row.
    list.setProbe(silent.Probe());
    list.reloadRoutes();
    // Handles the queued results of the earlier list, which must all be dropped.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    ASSERT_EQ(list.count(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(list.row(i).progress.isEmpty()) << list.row(i).node->name();
    EXPECT_EQ(finished, 1) << "an old result must not complete the new measurement";
    EXPECT_TRUE(list.speedTesting());
    // Lets the new measurement's probes end as lost so it finishes.
    silent.Open();
    ASSERT_TRUE(PumpUntil([&] { return finished == 2; }, 5s));
}

TEST_F(NodeListTest, RememberedNodeIsTickedAgainAfterReload) {
    // Written before any load, so the first quick measurement finds the remembered address.
    ASSERT_TRUE(profile::WriteString(dir.File("Vexalon.ini"), "System", "ActiveRoute", "10.0.0.2"));
    std::vector<std::pair<const RouteObj*, bool>> changes;
    // Records each change of the active node together with whether the user made it.
    QObject::connect(&list, &NodeList::activeRouteChanged, [&](const RouteObj* node, bool byUser) {
        changes.push_back({node, byUser});
    });
    Reload();
    const int row = RowOf("10.0.0.2");
    ASSERT_GE(row, 0);
    EXPECT_TRUE(list.row(row).ticked);
    ASSERT_NE(list.activeRoute(), nullptr);
    EXPECT_EQ(list.activeRoute()->name(), "Beijing");
    EXPECT_EQ(list.activeRoute()->port(), 6900);
    // The ticked node's name is written back next to its address.
    EXPECT_EQ(Settings("ActiveRouteName"), "Beijing");
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().first, list.activeRoute());

    // A reload forgets the node until its quick measurement ticks it again.
    changes.clear();
    // Scripts the quick measurement of the second load.
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) probe.Script(address, {20u});
    list.reloadRoutes();
    EXPECT_EQ(list.activeRoute(), nullptr);
    ASSERT_FALSE(changes.empty());
    // The first change of the reload clears the active node, not by the user.
    EXPECT_EQ(changes.front(), std::make_pair(static_cast<const RouteObj*>(nullptr), false));
    // `finished` was 1 after the first load, so 2 marks the end of this reload's measurement.
    ASSERT_TRUE(PumpUntil([&] { return finished == 2; }, 5s));
    ASSERT_NE(list.activeRoute(), nullptr);
    EXPECT_EQ(list.activeRoute()->address(), "10.0.0.2");
    EXPECT_TRUE(list.row(RowOf("10.0.0.2")).ticked);
}

TEST_F(NodeListTest, TicksBehaveLikeRadioButtonsThatCanAllBeOff) {
    Reload();
    const int shanghai = RowOf("10.0.0.1");
    const int beijing = RowOf("10.0.0.2");
    // Ticking a node also stores its address as ActiveRoute.
    list.setTicked(shanghai, true);
    EXPECT_EQ(Settings("ActiveRoute"), "10.0.0.1");
    list.setTicked(beijing, true);
    EXPECT_FALSE(list.row(shanghai).ticked) << "ticking a second node unticks the first";
    EXPECT_TRUE(list.row(beijing).ticked);
    EXPECT_EQ(list.activeRoute(), list.row(beijing).node.get());
    EXPECT_EQ(Settings("ActiveRoute"), "10.0.0.2");
    EXPECT_EQ(Settings("ActiveRouteName"), "Beijing");

    list.setTicked(beijing, false);
    EXPECT_EQ(list.activeRoute(), nullptr);
    EXPECT_EQ(Settings("ActiveRoute"), "10.0.0.2") << "unticking keeps the remembered node";
    for (int i = 0; i < list.count(); ++i) EXPECT_FALSE(list.row(i).ticked);
    list.setTicked(99, true);  // no such row: nothing happens
    EXPECT_EQ(list.activeRoute(), nullptr);
}

TEST_F(NodeListTest, StoppingKeepsPartialValuesAndSortsAtOnce) {
    // Answers of 5 ms for the quick measurement keep the reload short.
    Reload(5);
    ScriptedProbe& partial = second;
    // Three answers, then each further probe of this node waits at the gate.
    partial.Script("10.0.0.1", Repeat(3, 300u));
    partial.Script("10.0.0.2", Repeat(5, 20u));
    partial.Script("10.0.0.3", {});
    list.setProbe(partial.Probe());
    std::vector<QString> captions;
    // Records each caption the test button takes.
    QObject::connect(&list, &NodeList::testButtonChanged,
                     [&](const QString& caption, bool) { captions.push_back(caption); });
    list.testSpeedClicked();
    // 3 of 20 probes is 15% and 5 of 20 is 25%, so each node has used up its script.
    ASSERT_TRUE(PumpUntil(
        [&] {
            return list.row(RowOf("10.0.0.1")).progress == "15%" &&
                   list.row(RowOf("10.0.0.2")).progress == "25%";
        },
        5s));
    // A click while measuring stops the measurement.
    list.testSpeedClicked();
    EXPECT_FALSE(list.speedTesting());
    // Stopping finishes the measurement, so the sort happens without waiting for the probes still
    // blocked.
    ASSERT_TRUE(PumpUntil([&] { return finished == 2; }, 5s));
    ASSERT_EQ(list.count(), 3);
    // 20 sorts before 300.
    EXPECT_EQ(list.row(0).node->address(), "10.0.0.2");
    EXPECT_EQ(list.row(0).delay.toStdString(), "20");
    EXPECT_EQ(list.row(1).node->address(), "10.0.0.1");
    EXPECT_EQ(list.row(1).progress.toStdString(), "15%");
    EXPECT_EQ(list.row(1).delay.toStdString(), "300");
    EXPECT_EQ(list.row(2).node->address(), "10.0.0.3") << "unmeasured last";
    EXPECT_TRUE(list.row(2).progress.isEmpty());
    // The button first shows the stop caption when testing starts and ends on the test caption
    // after the stop.
    ASSERT_GE(captions.size(), 2u);
    EXPECT_EQ(captions.front().toStdString(), node_texts::kStopButton);
    EXPECT_EQ(captions.back().toStdString(), node_texts::kTestButton);
    // Probes still waiting when stopped record nothing afterwards.
    const NodeCounters before = list.row(2).node->Counters();
    // Releases the probes still blocked; each would return lost.
    partial.Open();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(list.row(2).node->Counters().probes, before.probes);
}

TEST_F(NodeListTest, MissingNodeFileGivesAnEmptyListUntilStopped) {
    // Without routes.dat the reload has no nodes.
    std::remove(dir.File("routes.dat").c_str());
    list.reloadRoutes();
    EXPECT_EQ(list.count(), 0);
    // The empty list counts as still measuring until the button is clicked.
    EXPECT_TRUE(list.speedTesting());
    list.testSpeedClicked();
    // No earlier reload ran here, so this is the first finish.
    ASSERT_TRUE(PumpUntil([&] { return finished == 1; }, 5s));
    ASSERT_EQ(reports.size(), 1u);
    // The report of the stopped empty measurement has no entries.
    EXPECT_TRUE(reports[0].empty());
}

}  // namespace
}  // namespace vx::app
