// Outside input of the dialer: whatever the VPN client writes on its management channel,
// and the credentials that are quoted into commands for it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ras/ras.h"
#include "platform/ras/ras_management.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    vx::ras::DialProgress progress;
    size_t start = 0;
    while (start <= input.size()) {
        const size_t end = input.find('\n', start);
        const std::string_view line =
            input.substr(start, end == std::string_view::npos ? end : end - start);
        for (const auto& n : progress.OnEvent(vx::ras::ParseManagementLine(line))) {
            // Progress never carries an error; only the ending does.
            if (n.error != 0)
                __builtin_trap();
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    const auto last = progress.Finish(false, false);
    if (last.state != vx::ras::kDisconnected && last.error == 0)
        __builtin_trap();

    // A quoted credential reads back as the original and never ends the command line.
    if (auto quoted = vx::ras::QuoteCredential(input.substr(0, 200))) {
        if (quoted->find_first_of("\r\n") != std::string::npos)
            __builtin_trap();
        std::string back;
        for (size_t i = 1; i + 1 < quoted->size(); ++i) {
            if ((*quoted)[i] == '\\')
                ++i;
            back += (*quoted)[i];
        }
        if (back != input.substr(0, 200) || back.size() > vx::ras::kMaxCredentialLength)
            __builtin_trap();
    }
    return 0;
}
