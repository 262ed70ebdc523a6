// Cost of messages between two processes: a post (the sender's side of a message that
// another process's thread picks up) and a send round trip (to the other process's window
// procedure and back).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/winstation/winstation.h"

namespace {

using namespace vx::win;

uint32_t Answer(Handle, uint32_t message, uint32_t wParam, uint32_t) {
    return message + wParam;
}

// A forked process with one window whose thread pumps its messages.
class Receiver {
public:
    Receiver() {
        if (!FindWindowClass("VxBench"))
            RegisterWindowClass("VxBench", &Answer);
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            Handle window = CreateWindow("VxBench", "bench");
            (void)write(fds[1], &window, sizeof window);
            Message message;
            while (GetMessage(message)) DispatchMessage(message);
            _exit(0);
        }
        close(fds[1]);
        if (read(fds[0], &window_, sizeof window_) != sizeof window_)
            window_ = 0;
        close(fds[0]);
    }
    ~Receiver() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Handle window() const { return window_; }

private:
    pid_t pid_ = -1;
    Handle window_ = 0;
};

void BM_CrossProcessPost(benchmark::State& state) {
    Receiver receiver;
    if (receiver.window() == 0) {
        state.SkipWithError("no receiver window");
        return;
    }
    int64_t full = 0;
    for (auto _ : state) {
        while (!PostMessage(receiver.window(), 7027, 0, 1400)) {
            // The receiver fell behind; its catching up is not the sender's cost.
            state.PauseTiming();
            ++full;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            state.ResumeTiming();
        }
    }
    state.counters["queue_full"] = static_cast<double>(full);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CrossProcessPost);

void BM_SendRoundTrip(benchmark::State& state) {
    Receiver receiver;
    if (receiver.window() == 0) {
        state.SkipWithError("no receiver window");
        return;
    }
    for (auto _ : state) {
        uint32_t answer = SendMessage(receiver.window(), 7025, 1, 0x0100007F);
        if (answer != 7026) {
            state.SkipWithError("wrong answer");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendRoundTrip);

}  // namespace

int main(int argc, char** argv) {
    // A station of its own, removed afterwards, unless the caller chose one.
    std::string folder;
    if (std::getenv("VEXALON_RUNTIME_DIR") == nullptr) {
        char pattern[] = "/tmp/vexalon-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return 1;
        folder = pattern;
        setenv("VEXALON_RUNTIME_DIR", folder.c_str(), 1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!folder.empty())
        std::filesystem::remove_all(folder);
    return 0;
}
