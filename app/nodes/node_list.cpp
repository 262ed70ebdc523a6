/*
 * Keeps the list of route nodes and measures each node's round-trip time with echo probes.
 * reloadRoutes builds the rows from the node list in the program folder and starts a quick
 * measurement. startSpeedTest runs one thread per row, which probes its node, records each answer
 * under the measurement's serial and queues the row id back to the object's thread. There
 * speedResult refreshes the row, and once every node has its probe count, or the measurement was
 * stopped, finishMeasurement ticks the remembered node, hands out the report and sorts the rows by
 * average delay.
 */
#include "app/nodes/node_list.h"

#include <QMetaObject>
#include <algorithm>

#include "client/data_files.h"
#include "netctl/addresses.h"
#include "netctl/icmp_probe.h"
#include "platform/settings/profile.h"

namespace vx::app {
namespace {

constexpr const char* kSystemSection = "System";

// Capped at 100: a value of 140 shows as 100%.
QString Percent(int32_t value) {
    return QString::number(std::min<int32_t>(100, value)) + QLatin1Char('%');
}

}  // namespace

// nullopt when PingHost reports failure, otherwise the reply's round-trip time.
EchoProbe SystemEchoProbe() {
    return [](const std::string& address, uint32_t timeoutMs) -> std::optional<uint32_t> {
        netctl::EchoReplyRecord reply;
        if (!netctl::PingHost(address, reply, timeoutMs))
            return std::nullopt;
        return netctl::RoundTripTime(reply);
    };
}

NodeList::NodeList(std::string programFolder, std::string settingsFile, QObject* parent)
    : QObject(parent),
      programFolder_(std::move(programFolder)),
      settingsFile_(std::move(settingsFile)),
      probe_(SystemEchoProbe()) {}

// The threads capture this, so they are stopped and joined before the members they use are
// destroyed.
NodeList::~NodeList() {
    stopMeasurement();
    joinProbeThreads(false);
}

void NodeList::stopMeasurement() {
    if (measurement_)
        measurement_->running = false;
}

// Compacts threads_ in place. With onlyFinished, running entries are moved to the front and kept,
// while finished ones are joined; otherwise every thread is joined. Example: for [done, running,
// done], the two done threads are joined and the running one stays as the only entry.
void NodeList::joinProbeThreads(bool onlyFinished) {
    auto keep = threads_.begin();
    for (auto& probe : threads_) {
        if (onlyFinished && !probe.done->load()) {
            *keep++ = std::move(probe);
            continue;
        }
        probe.thread.join();
    }
    threads_.erase(keep, threads_.end());
}

// The active route is dropped and announced because its row disappears. Each new row takes a fresh
// id from nextRowId_, so results still queued for old rows find no row.
void NodeList::reloadRoutes() {
    // Waiting for the probes (each ends within one time-out once stopped) means no thread of
    // the old list outlives it.
    stopMeasurement();
    joinProbeThreads(false);
    if (activeRoute_) {
        activeRoute_.reset();
        emit activeRouteChanged(nullptr, false);
    }
    rows_.clear();
    for (const client::RouteNode& node : client::LoadNodeList(programFolder_)) {
        NodeRow row;
        row.node =
            std::make_shared<RouteObj>(node.name, node.address, static_cast<uint16_t>(node.port));
        row.id = nextRowId_++;
        rows_.push_back(std::move(row));
    }
    emit rowsReset();
    startSpeedTest(kQuickProbeCount);
}

// Only finished threads are joined, so the click does not wait for a probe's time-out. With probes
// below 1 no thread starts, and a result with row id 0 makes speedResult finish the measurement at
// once.
void NodeList::startSpeedTest(int probes) {
    // A stopped measurement's probes may still be waiting for an answer; they record nothing
    // into the new one (the nodes carry the new serial) and end on their own.
    stopMeasurement();
    joinProbeThreads(true);
    probeCount_ = probes;
    emit statusText(QString::fromUtf8(node_texts::kTesting));
    auto measurement = std::make_shared<Measurement>();
    measurement->probeCount = probes;
    measurement->serial = nextSerial_++;
    measurement_ = measurement;
    // Reset here rather than in the probe threads: a thread that starts late must not let
    // the completion check see the previous measurement's counts.
    for (NodeRow& row : rows_) {
        row.progress.clear();
        row.delay.clear();
        row.loss.clear();
        row.node->StartMeasurement(measurement->serial);
    }
    emit rowsReset();
    if (probes < 1) {
        postSpeedResult(measurement->serial, 0);
        return;
    }
    for (const NodeRow& row : rows_) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The thread holds the measurement and the node by shared_ptr, so both outlive a
        // replacement of measurement_. running is checked after each probe, so a stopped
        // measurement records nothing more. done tells joinProbeThreads(true) that the thread has
        // ended.
        std::thread thread([this, measurement, node = row.node, id = row.id, probe = probe_, done] {
            for (int i = 0; i < measurement->probeCount && measurement->running; ++i) {
                const auto answer = probe(node->address(), kProbeTimeoutMs);
                if (!measurement->running)
                    break;
                node->RecordProbe(measurement->serial, answer);
                if (measurement->running)
                    postSpeedResult(measurement->serial, id);
            }
            *done = true;
        });
        threads_.push_back({std::move(thread), std::move(done)});
    }
}

// Queued, so speedResult always runs on the object's thread, whichever thread posts.
void NodeList::postSpeedResult(uint64_t serial, uint64_t rowId) {
    QMetaObject::invokeMethod(
        this, [this, serial, rowId] { speedResult(serial, rowId); }, Qt::QueuedConnection);
}

int NodeList::rowOf(uint64_t id) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id)
            return static_cast<int>(i);
    return -1;
}

// Row id 0 names no row and only asks for the completion check. While running, the measurement
// ends once every node has at least probeCount_ probes; for example, with 3 probes and nodes at 3,
// 3 and 2, it keeps waiting. A stopped measurement ends on the first result that arrives.
void NodeList::speedResult(uint64_t serial, uint64_t rowId) {
    // Results still queued when their measurement ended are dropped.
    if (!measurement_ || measurement_->serial != serial || measurement_->finished)
        return;
    if (rowId != 0) {
        const int index = rowOf(rowId);
        if (index < 0)
            return;
        showCounters(index);
    }
    if (measurement_->running) {
        const bool pending = std::any_of(rows_.begin(), rows_.end(), [this](const NodeRow& row) {
            return row.node->Counters().probes < probeCount_;
        });
        if (pending)
            return;
    }
    finishMeasurement();
}

// Example: 2 of 4 probes with 1 lost shows 50% progress and 50% loss.
void NodeList::showCounters(int index) {
    NodeRow& row = rows_[static_cast<size_t>(index)];
    const NodeCounters counters = row.node->UpdateAverage();
    if (counters.probes > 0) {
        row.progress = Percent(counters.probes * 100 / probeCount_);
        row.delay = QString::number(counters.average);
        row.loss = Percent(counters.lost * 100 / counters.probes);
        emit rowChanged(index);
    }
}

// The remembered node is ticked only when its address matches a row, and a row that is already
// ticked stays as it is. Ticking happens before sorting, so it uses the index from the unsorted
// order.
void NodeList::finishMeasurement() {
    measurement_->running = false;
    measurement_->finished = true;
    // The last results of other nodes may still be queued (and are dropped from here on):
    // every row shows its final counts, so the report and the order use them too.
    for (int i = 0; i < count(); ++i) showCounters(i);
    if (!rows_.empty()) {
        const std::string remembered =
            profile::ReadString(settingsFile_, kSystemSection, "ActiveRoute", "");
        if (!remembered.empty()) {
            for (size_t i = 0; i < rows_.size(); ++i) {
                if (rows_[i].node->address() == remembered) {
                    setTicked(static_cast<int>(i), true);
                    break;
                }
            }
        }
    }
    emit testButtonChanged(QString::fromUtf8(node_texts::kTestButton), true);
    if (reportSink_)
        reportSink_(nodeReport());
    emit statusText(lastLogLine_ ? lastLogLine_() : QString());
    sortRows();
    emit measurementFinished();
}

// A click during a measurement stops it and posts a row-id-0 result, so finishMeasurement runs on
// the object's thread. Otherwise the button becomes a stop button and a full measurement starts.
void NodeList::testSpeedClicked() {
    if (speedTesting()) {
        measurement_->running = false;
        postSpeedResult(measurement_->serial, 0);
        emit testButtonChanged(QString::fromUtf8(node_texts::kTestButton), true);
        return;
    }
    emit testButtonChanged(QString::fromUtf8(node_texts::kStopButton), true);
    startSpeedTest(kFullProbeCount);
}

// changeGuard_ ignores calls made by handlers of the signals emitted here. Ticking a row unticks
// every other one, so at most one row is ticked; unticking the last ticked row clears the active
// route.
void NodeList::setTicked(int index, bool ticked) {
    if (changeGuard_ || index < 0 || index >= count())
        return;
    NodeRow& row = rows_[static_cast<size_t>(index)];
    if (row.ticked == ticked)
        return;
    row.ticked = ticked;
    emit rowChanged(index);
    changeGuard_ = true;
    if (ticked) {
        selectRoute(row.node);
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (static_cast<int>(i) != index && rows_[i].ticked) {
                rows_[i].ticked = false;
                emit rowChanged(static_cast<int>(i));
            }
        }
    } else if (std::none_of(rows_.begin(), rows_.end(),
                            [](const NodeRow& other) { return other.ticked; })) {
        selectRoute(nullptr);
    }
    changeGuard_ = false;
}

// A new node's address and name are saved in the System section, which finishMeasurement reads to
// tick it again. The signal is emitted even when the node did not change.
void NodeList::selectRoute(const std::shared_ptr<RouteObj>& node) {
    if (node != activeRoute_) {
        activeRoute_ = node;
        // Unticking every node keeps the remembered one.
        if (node)
            profile::WriteStrings(
                settingsFile_, kSystemSection,
                {{"ActiveRoute", node->address()}, {"ActiveRouteName", node->name()}});
    }
    emit activeRouteChanged(activeRoute_.get(), true);
}

// The stable sort keeps nodes of equal average in their current order, with the lowest average
// first.
void NodeList::sortRows() {
    std::vector<std::pair<int32_t, NodeRow>> keyed;
    keyed.reserve(rows_.size());
    for (NodeRow& row : rows_) keyed.emplace_back(row.node->Counters().average, std::move(row));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < rows_.size(); ++i) rows_[i] = std::move(keyed[i].second);
    emit rowsReset();
}

// One entry per row in display order, with the address converted by StrToIP and the counters cast
// to unsigned.
std::vector<client::NodeReportEntry> NodeList::nodeReport() const {
    std::vector<client::NodeReportEntry> report;
    report.reserve(rows_.size());
    for (const NodeRow& row : rows_) {
        const NodeCounters counters = row.node->Counters();
        report.push_back(
            {netctl::StrToIP(row.node->address()), static_cast<uint32_t>(counters.average),
             static_cast<uint32_t>(counters.probes), static_cast<uint32_t>(counters.lost)});
    }
    return report;
}

}  // namespace vx::app
