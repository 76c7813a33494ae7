// The message box on POSIX: nobody is there to press OK, so the message is
// one line on standard error (and in the system log). Windows shows a real
// box, which a test cannot press.
#ifndef _WIN32
#include "platform.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MessageBox, OneLineOnStandardError) {
    const struct {
        const char *text;
        const char *caption;
        const char *line;
    } cases[] = {
        {"The printer driver could not start.", "kvspool",
         "kvspool: The printer driver could not start.\n"},
        // control characters never split the line or reach the terminal
        {"two\nlines\r\x1B[2Jcleared", "cap\ttion", "cap tion: two lines  [2Jcleared\n"},
        {"no caption", nullptr, "Error: no caption\n"},
        {nullptr, "empty", "empty: \n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        plat::messageBox(c.text, c.caption);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

} // namespace
#endif
