// A full speed test (20 probes per node) of 50 nodes through a probe of fixed delay: the
// nodes are probed in parallel, so a run takes about 20 probe delays, not 50 × 20.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/nodes/node_list.h"
#include "tests/support/temp_env.h"

namespace {

constexpr int kNodes = 50;

void BM_FullSpeedTest(benchmark::State& state) {
    const auto probeDelay = std::chrono::milliseconds(state.range(0));
    vx::test::TempDir dir;
    {
        std::ofstream routes(dir.File("routes.dat"));
        routes << "[Routes]\nLogin=login.vexalon.example\n";
        for (int i = 0; i < kNodes; ++i)
            routes << "Node " << i << "=10.0." << i / 250 << '.' << i % 250 + 1 << '\n';
    }
    vx::app::NodeList list(dir.path(), dir.File("Vexalon.ini"));
    // The probe sleeps the fixed delay and reports it, so a run's length depends only on how
    // probes are scheduled.
    list.setProbe([probeDelay](const std::string&, uint32_t) -> std::optional<uint32_t> {
        std::this_thread::sleep_for(probeDelay);
        return static_cast<uint32_t>(probeDelay.count());
    });
    int finished = 0;
    QObject::connect(&list, &vx::app::NodeList::measurementFinished, [&] { ++finished; });
    // Waits out the measurement the reload starts, so the timed loop begins with none running.
    list.reloadRoutes();
    while (finished == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);

    for (auto _ : state) {
        const int before = finished;
        list.startSpeedTest(vx::app::kFullProbeCount);
        while (finished == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    state.counters["nodes"] = kNodes;
    // serial_ms is kNodes times parallel_ms; with Arg(10), parallel_ms is kFullProbeCount × 10 ms.
    state.counters["serial_ms"] =
        static_cast<double>(kNodes * vx::app::kFullProbeCount * probeDelay.count());
    state.counters["parallel_ms"] =
        static_cast<double>(vx::app::kFullProbeCount * probeDelay.count());
}
// Real time, because the work is sleeping on other threads; the main thread's CPU time would miss
// it.
BENCHMARK(BM_FullSpeedTest)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Created before the benchmarks run, as their signals are delivered through this application's
    // event processing.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
