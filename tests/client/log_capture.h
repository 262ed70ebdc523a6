#pragma once

#include <string>

#include "route/log.h"
#include "tests/support/temp_env.h"

namespace vx::test {

// The lines this process appends to its log file from now on.
class LogCapture {
public:
    LogCapture() {
        InitLog();
        path_ = LogFolder() + LogFileName();
        start_ = ReadTextFile(path_).size();
    }
    std::string NewLines() const { return ReadTextFile(path_).substr(start_); }

private:
    std::string path_;
    size_t start_ = 0;
};

}  // namespace vx::test
