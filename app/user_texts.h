#pragma once

#include <cstdint>
#include <string>

#include "platform/core/result.h"

// Texts the user sees for numbers that the layers below report: dial states and errors of
// the VPN, the ISP type of the login reply. The layers below return numbers only.
namespace vx::app {

// "<code>: <text>", the text empty when the code has none.
std::string RasErrorText(ErrorCode code);
// The connection log's text for a dial state; some states have an empty text on purpose.
std::string RasStateText(int64_t state);

// The name the main window shows for the login reply's ISP type; values the service has no
// name for count as "其他".
inline const char* IspTypeName(uint8_t ispType) {
    switch (ispType) {
        case 1:
            return "网通";
        case 2:
            return "电信";
        default:
            return "其他";
    }
}

// The message the program shows when the socket library cannot be started or stopped.
inline constexpr const char* kSocketStartErrorText = "网络初始化错误";

}  // namespace vx::app
