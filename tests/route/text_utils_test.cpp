/*
 * Tests of the text helpers: integer parsing in decimal, "$" and "0x" hexadecimal forms with
 * signs, ASCII-only case folding and comparison, and splitting paths into file name, folder and
 * extension.
 */
#include "route/text_utils.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

// Leading spaces and a sign are accepted, trailing spaces are not. "$FFFFFFFF" gives -1 because
// hexadecimal wraps into 32 bits, while decimal 2147483648 overflows and yields no value.
TEST(TextUtilsTest, StrToIntForms) {
    struct Case {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {
        {"123", 123},
        {"  -2147483632", -2147483632},
        {"+5", 5},
        {"$10", 16},
        {"0x1F", 31},
        {"-$10", -16},
        {"$FFFFFFFF", -1},
        {"2147483648", std::nullopt},
        {"", std::nullopt},
        {"12a", std::nullopt},
        {"-", std::nullopt},
        {"0x", std::nullopt},
        {"1 ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToIntOpt(c.text), c.value) << c.text;
}

TEST(TextUtilsTest, CaseFoldingIsAsciiOnly) {
    EXPECT_TRUE(SameText("/Games/Foo", "/GAMES/foo"));
    EXPECT_FALSE(SameText("\xc3\xa9", "\xc3\x89"));  // é and É are different bytes
    EXPECT_EQ(UpperCase("abc\xc3\xa9z"), "ABC\xc3\xa9Z");
    EXPECT_LT(CompareText("abc", "ABD"), 0);
    EXPECT_EQ(CompareText("abc", "ABC"), 0);
    // "abcd" sorts after "ABC" because, with an equal prefix, the longer text compares greater.
    EXPECT_GT(CompareText("abcd", "ABC"), 0);
    EXPECT_TRUE(StartsWithText("$TVXLRouteWnd$123", "$tvxlroutewnd$"));
}

TEST(TextUtilsTest, PathPieces) {
    struct Case {
        const char* path;
        const char* file;
        const char* folder;
    } cases[] = {
        {"/opt/vexalon/vxlroute.so", "vxlroute.so", "/opt/vexalon/"},
        {"/usr/bin/", "", "/usr/bin/"},
        {"game", "", ""},
    };
    // A path ending in "/" has no file name, and a bare name has neither file name nor folder.
    // RemoveExtension drops only the suffix after the last dot, so "python3.11" keeps "python3".
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractFileName(c.path), c.file);
        EXPECT_EQ(ExtractFilePath(c.path), c.folder);
    }
    EXPECT_EQ(RemoveExtension("vxlroute.so"), "vxlroute");
    EXPECT_EQ(RemoveExtension("python3.11"), "python3");
    EXPECT_EQ(RemoveExtension("game"), "game");
}

}  // namespace
}  // namespace vx
