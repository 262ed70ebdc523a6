#include "provider/next_table.h"

#include <atomic>
#include <cstring>

namespace vx::provider {

namespace {

const ProcTable kEmpty{};
std::atomic<const ProcTable*> current{&kEmpty};

}  // namespace

const ProcTable& NextProcTable() {
    return *current.load(std::memory_order_acquire);
}

void SetNextProcTable(const ProcTable& table) {
    // Start-ups of several chains usually hand back the same lower table; a copy is kept only
    // when it differs, so the copies are bounded by the distinct tables a process ever sees.
    if (std::memcmp(&NextProcTable(), &table, sizeof table) == 0)
        return;
    current.store(new ProcTable(table), std::memory_order_release);
}

}  // namespace vx::provider
