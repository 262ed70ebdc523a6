#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/nodes/route_node.h"
#include "client/client_handler.h"

// The node list of the main window (lstRoutes) without the widget: one row per node of
// routes.dat with its progress, delay and loss texts and a check box, the speed test that
// probes every node in parallel, the radio-like ticks that pick the node to connect to, the
// sorting by average delay and the node report to the login server. The window shows the
// rows and forwards the user's ticks and button presses; everything runs on its thread
// except the probes.
namespace vx::app {

// One echo probe: the round-trip time in milliseconds of an answer, nullopt when none came
// within the time-out. Called on the probe threads, several at once.
using EchoProbe =
    std::function<std::optional<uint32_t>(const std::string& address, uint32_t timeoutMs)>;
// The system's ICMP echo probe.
EchoProbe SystemEchoProbe();

// Probes per node of the full measurement the user asks for, and of the quick one after
// every reload.
inline constexpr int kFullProbeCount = 20;
inline constexpr int kQuickProbeCount = 1;

namespace node_texts {
inline constexpr const char* kTesting = "正在测试节点速度...";
inline constexpr const char* kTestButton = "节点测速";
inline constexpr const char* kStopButton = "停止测速";
}  // namespace node_texts

// What the window shows of one node.
struct NodeRow {
    std::shared_ptr<RouteObj> node;
    QString progress;  // "进程"
    QString delay;     // "数据包收发时间"
    QString loss;      // "丢包率"
    bool ticked = false;
    uint64_t id = 0;  // unique for the list's life, so a stale result finds no row
};

class NodeList : public QObject {
    Q_OBJECT
public:
    // `programFolder` (ending in '/') holds routes.dat; `settingsFile` keeps the ticked node
    // ("ActiveRoute", "ActiveRouteName" in section "System").
    NodeList(std::string programFolder, std::string settingsFile, QObject* parent = nullptr);
    // Stops a running measurement and waits for its probes (at most one time-out).
    ~NodeList() override;

    void setProbe(EchoProbe probe) { probe_ = std::move(probe); }
    // Receives the node report after every measurement, one entry per row in list order.
    void setReportSink(std::function<void(const std::vector<client::NodeReportEntry>&)> sink) {
        reportSink_ = std::move(sink);
    }
    // The last line of the connection log, shown again when a measurement ends.
    void setLastLogLine(std::function<QString()> lastLine) { lastLogLine_ = std::move(lastLine); }

    // Stops a measurement, forgets the ticked node, reads routes.dat afresh and starts the
    // quick measurement.
    void reloadRoutes();
    // Starts a measurement of `probes` probes per node, all nodes in parallel.
    void startSpeedTest(int probes);
    // The speed-test button: stops a running measurement (its partial values stay and the
    // list is sorted at once), otherwise starts the full one.
    void testSpeedClicked();
    // The user ticked or unticked a row's check box. At most one row stays ticked; unticking
    // the last leaves no node selected and the settings unchanged.
    void setTicked(int row, bool ticked);

    int count() const { return static_cast<int>(rows_.size()); }
    const NodeRow& row(int index) const { return rows_.at(static_cast<size_t>(index)); }
    // The node connections go to; nullptr when none is ticked.
    const RouteObj* activeRoute() const { return activeRoute_.get(); }
    bool speedTesting() const { return measurement_ && measurement_->running.load(); }
    int speedProbeCount() const { return probeCount_; }
    std::vector<client::NodeReportEntry> nodeReport() const;

signals:
    // Every row was replaced (reload) or reordered (sort).
    void rowsReset();
    // A row's texts or tick changed.
    void rowChanged(int row);
    // lblLog's text.
    void statusText(const QString& text);
    void testButtonChanged(const QString& caption, bool enabled);
    // The ticked node changed: `byUser` when a tick chose it (the remembered node of the
    // settings is then superseded), false when a reload dropped it. nullptr: none.
    void activeRouteChanged(const vx::app::RouteObj* node, bool byUser);
    // A measurement completed or was stopped; the list is sorted and the report sent.
    void measurementFinished();

private:
    struct Measurement {
        std::atomic<bool> running{true};
        int probeCount = 0;
        uint64_t serial = 0;
        bool finished = false;  // window thread only
    };
    struct ProbeThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void stopMeasurement();
    void joinProbeThreads(bool onlyFinished);
    void speedResult(uint64_t serial, uint64_t rowId);
    void postSpeedResult(uint64_t serial, uint64_t rowId);
    void finishMeasurement();
    void showCounters(int index);
    void selectRoute(const std::shared_ptr<RouteObj>& node);
    void sortRows();
    int rowOf(uint64_t id) const;

    std::string programFolder_;
    std::string settingsFile_;
    EchoProbe probe_;
    std::function<void(const std::vector<client::NodeReportEntry>&)> reportSink_;
    std::function<QString()> lastLogLine_;
    std::vector<NodeRow> rows_;
    uint64_t nextRowId_ = 1;
    uint64_t nextSerial_ = 1;
    std::shared_ptr<RouteObj> activeRoute_;
    std::shared_ptr<Measurement> measurement_;
    int probeCount_ = kFullProbeCount;
    bool changeGuard_ = false;
    std::vector<ProbeThread> threads_;
};

}  // namespace vx::app
