#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/nodes/node_list.h"

namespace vx::test {

// Answers per address in order; past the script's end a probe waits for the gate (or its
// time-out, as a real probe would) and counts as lost.
class ScriptedProbe {
public:
    using Answer = std::optional<uint32_t>;

    void Script(const std::string& address, std::vector<Answer> answers) {
        std::lock_guard guard(lock_);
        scripts_[address] = std::move(answers);
        used_[address] = 0;
    }
    void Open() {
        std::lock_guard guard(lock_);
        open_ = true;
        changed_.notify_all();
    }
    app::EchoProbe Probe() {
        return [this](const std::string& address, uint32_t timeoutMs) -> Answer {
            std::unique_lock guard(lock_);
            auto& script = scripts_[address];
            size_t& next = used_[address];
            if (next < script.size())
                return script[next++];
            changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [this] { return open_; });
            return std::nullopt;
        };
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    std::map<std::string, std::vector<Answer>> scripts_;
    std::map<std::string, size_t> used_;
};

}  // namespace vx::test
