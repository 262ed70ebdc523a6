/*
 * Tests the texts shown to the user: RasStateText over its whole table, RasErrorText as the code,
 * a colon and a blank followed by the system error text, and IspTypeName.
 */
#include "app/user_texts.h"

#include <gtest/gtest.h>

#include "platform/core/error_text.h"

namespace vx::app {
namespace {

TEST(RasStateTextTest, WholeTable) {
    struct Case {
        int64_t state;
        const char* text;
    };
    // States outside the table, including gaps like 19 and negative values, fall back to "连接状态: #"
    // and the number; 6, 10 and 18 give an empty text instead.
    const Case cases[] = {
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
        {19, "连接状态: #19"},
        {20, "连接状态: #20"},
        {21, "连接状态: #21"},
        {22, "连接建立"},
        {23, "连接断开"},
        {24, "连接状态: #24"},
        {4095, "连接状态: #4095"},
        {4096, "Interactive"},
        {4097, "重新身份验证"},
        {4098, "回调被调用者设置"},
        {4099, "输入口令"},
        {4100, "连接状态: #4100"},
        {8191, "连接状态: #8191"},
        {8192, "连接成功建立"},
        {8193, "连接成功断开"},
        {8194, "连接状态: #8194"},
        {-1, "连接状态: #-1"},
    };
    for (const Case& c : cases) EXPECT_EQ(RasStateText(c.state), c.text) << c.state;
}

TEST(RasErrorTextTest, CodeColonBlankAndTheSystemText) {
    const std::string text = RasErrorText(691);
    // rfind at position 0 checks that the text starts with "691: ".
    EXPECT_EQ(text.rfind("691: ", 0), 0u);
    EXPECT_GT(text.size(), 5u);
    // The same table answers every caller of the system's error texts.
    EXPECT_EQ(text.substr(5), SystemErrorText(691));
    EXPECT_FALSE(SystemErrorText(721).empty());
    // A code with no system text still gets the prefix, with nothing after the blank.
    EXPECT_EQ(RasErrorText(999), "999: ");
}

TEST(IspTypeNameTest, KnownTypesAndTheRest) {
    EXPECT_STREQ(IspTypeName(1), "网通");
    EXPECT_STREQ(IspTypeName(2), "电信");
    // 0 and 255 both get the same fallback name.
    EXPECT_STREQ(IspTypeName(0), "其他");
    EXPECT_STREQ(IspTypeName(255), "其他");
}

}  // namespace
}  // namespace vx::app
