#pragma once

// Incompressible but repeatable bytes, for payloads that must not shrink when packed.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vx::test {

// `size` bytes from a linear congruential generator started at `seed`.
inline std::string Noise(size_t size, unsigned seed) {
    std::string text(size, '\0');
    uint32_t x = seed;
    for (auto& c : text) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return text;
}

}  // namespace vx::test
