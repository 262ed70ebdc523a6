/*
 * Implements binding, unbinding and copying on the process-wide descriptor table. Each operation
 * rejects descriptors outside 0 to kCapacity-1 with one unsigned comparison, which also turns a
 * negative descriptor such as -1 into 4294967295.
 */
#include "platform/socketlayer/core/descriptor_table.h"

#include <algorithm>

namespace vx::socketlayer {

namespace {
// Constant-initialised: usable by hooks that run before any constructor.
constinit DescriptorTable g_descriptors;
}  // namespace

bool DescriptorTable::Bind(int fd, const ProcTable* table) noexcept {
    if (static_cast<unsigned>(fd) >= static_cast<unsigned>(kCapacity))
        return false;
    slots_[fd].store(table, std::memory_order_release);
    return true;
}

const ProcTable* DescriptorTable::Take(int fd) noexcept {
    if (static_cast<unsigned>(fd) >= static_cast<unsigned>(kCapacity))
        return nullptr;
    // Most closed descriptors are not ours: a plain load keeps their close cheap.
    if (slots_[fd].load(std::memory_order_relaxed) == nullptr)
        return nullptr;
    // The exchange makes sure only one of two racing closers receives the table; the other gets
    // null.
    return slots_[fd].exchange(nullptr, std::memory_order_acq_rel);
}

void DescriptorTable::CopyBinding(int from, int to) noexcept {
    if (static_cast<unsigned>(to) >= static_cast<unsigned>(kCapacity))
        return;
    const ProcTable* table = Lookup(from);
    // Writes only when something changes: copying an unbound `from` onto an unbound `to` leaves
    // the slot untouched.
    if (table != nullptr || slots_[to].load(std::memory_order_relaxed) != nullptr) {
        slots_[to].store(table, std::memory_order_release);
    }
}

void DescriptorTable::UnbindRange(unsigned first, unsigned last) noexcept {
    // Clamping keeps the loop inside the array: first 3, last UINT_MAX gives end 65535. A first
    // beyond end runs no iteration.
    const unsigned end = std::min<unsigned>(last, kCapacity - 1);
    for (unsigned fd = first; fd <= end && fd < static_cast<unsigned>(kCapacity); ++fd) {
        if (slots_[fd].load(std::memory_order_relaxed) != nullptr) {
            slots_[fd].store(nullptr, std::memory_order_release);
        }
    }
}

DescriptorTable& Descriptors() {
    return g_descriptors;
}

}  // namespace vx::socketlayer
