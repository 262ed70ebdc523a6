#include "app/last_error_message.h"

#include "platform/core/error_text.h"

namespace vx::app {

std::string LastErrorMessage() {
    ErrorCode code = LastError();
    if (code == 0)
        return {};
    std::string text = SystemErrorText(code);
    constexpr size_t kLimit = 255;
    if (text.size() > kLimit) {
        size_t cut = kLimit;
        // Step back over UTF-8 continuation bytes so no character is split.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    return text;
}

}  // namespace vx::app
