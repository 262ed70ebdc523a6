/*
 * Tests PumpMessages against Qt's event queue and LastErrorMessage against the last-error code.
 * PumpMessages tells whether it handled anything, and on an empty queue it returns false at once
 * instead of waiting.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <cerrno>
#include <string>

#include "app/last_error_message.h"
#include "app/pump_messages.h"
#include "platform/core/error_text.h"

namespace vx::app {
namespace {

TEST(PumpMessages, HandlesWhatIsPendingAndSaysSo) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // Drains startup events, so the next call sees only the queued lambda.
    while (PumpMessages()) {
    }
    bool ran = false;
    QMetaObject::invokeMethod(
        &app, [&] { ran = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(PumpMessages());
    EXPECT_TRUE(ran);
    EXPECT_FALSE(PumpMessages()) << "nothing left, and no waiting";
}

// "x" and three-byte characters: "x" and 84 of them take 253 bytes, the 85th would cross
// the 255-byte limit.
const char* LongText(ErrorCode) {
    static std::string text = [] {
        std::string t = "x";
        for (int i = 0; i < 100; ++i) t += "错";
        return t;
    }();
    return text.c_str();
}

TEST(LastErrorMessage, TextOfTheLastErrorCutBetweenCharacters) {
    SetLastError(0);
    EXPECT_EQ(LastErrorMessage(), "");
    SetLastError(ENOENT);
    EXPECT_EQ(LastErrorMessage(), SystemErrorText(ENOENT));
    // Registering the range 1998 to 1998 makes LongText the source for that single code.
    RegisterErrorTexts(1998, 1998, LongText);
    SetLastError(1998);
    std::string expected = "x";
    for (int i = 0; i < 84; ++i) expected += "错";
    // 1 + 84 × 3 = 253 bytes; one more character would make 256, over 255, so the cut falls
    // between whole characters.
    EXPECT_EQ(LastErrorMessage(), expected);
    // Resets the code so it doesn't carry into later tests.
    SetLastError(0);
}

}  // namespace
}  // namespace vx::app
