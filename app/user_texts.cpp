/*
 * Maps dial states to texts by a linear search of a fixed table, and error codes to "<code>:
 * <text>" from the ras library's string.
 */
#include "app/user_texts.h"

#include "platform/ras/ras.h"

namespace vx::app {

namespace {

struct StateText {
    int64_t state;
    const char* text;
};

constexpr StateText kStateTexts[] = {
    {0, "打开端口"},
    {1, "端口已经打开"},
    {2, "正在连接设备"},
    {3, "设备已经连接"},
    {4, "所有设备已经连接"},
    {5, "开始身份校验"},
    {6, ""},
    {7, "重新身份校验"},
    {8, "身份校验回调请求"},
    {9, "修改密码请求"},
    {10, ""},
    {11, "评估连接速度"},
    {12, "Authentication Acknowledged"},
    {13, "开始重新校验身份"},
    {14, "身份校验通过"},
    {15, "准备回调"},
    {16, "等待调制解调器置位"},
    {17, "等待回调"},
    {18, ""},
    {22, "连接建立"},
    {23, "连接断开"},
    {0x1000, "Interactive"},
    {0x1001, "重新身份验证"},
    {0x1002, "回调被调用者设置"},
    {0x1003, "输入口令"},
    {0x2000, "连接成功建立"},
    {0x2001, "连接成功断开"},
};

}  // namespace

std::string RasErrorText(ErrorCode code) {
    std::string text = ras::ErrorString(code);
    // At most 255 bytes of the library's text are kept; the code prefix is added afterwards and
    // not counted.
    if (text.size() > 255)
        text.resize(255);
    return std::to_string(code) + ": " + text;
}

// A listed state with an empty text returns that empty text; only unlisted states, such as 19 to
// 21, get the numbered fallback, e.g. state 19 gives "...#19".
std::string RasStateText(int64_t state) {
    for (const auto& entry : kStateTexts)
        if (entry.state == state)
            return entry.text;
    return "连接状态: #" + std::to_string(state);
}

}  // namespace vx::app
