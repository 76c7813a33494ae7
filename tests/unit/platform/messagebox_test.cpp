// The message box. On POSIX nobody is there to press OK, so the message is
// one line on standard error (and in the system log). On Windows a real box
// waits for a person, which the hook must never do without a desktop: the
// choice between box, console-session message and debug output is seen
// through replaced services.
#include "platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include "win32/messagebox.h"

#include <windows.h>
#undef MessageBox // the suite keeps its name
#endif

namespace {

#ifndef _WIN32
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
#else

// What the replaced services were asked to do, in order.
std::vector<std::string> calls;
bool interactive = false;
bool delivered = false;

bool SpyDesktop() {
    return interactive;
}
void SpyBox(const char *text, const char *caption) {
    calls.push_back(std::string("box ") + caption + "|" + text);
}
bool SpyConsole(const char *text, const char *caption) {
    calls.push_back(std::string("console ") + caption + "|" + text);
    return delivered;
}
void SpyDebug(const char *line) {
    calls.push_back(std::string("debug ") + line);
}

class ServicesInForce {
public:
    explicit ServicesInForce(const plat::win32::MessageServices &services)
        : previous_(plat::win32::installMessageServices(&services)) {
        calls.clear();
    }
    ~ServicesInForce() { plat::win32::installMessageServices(previous_); }

private:
    const plat::win32::MessageServices *previous_;
};

TEST(MessageBox, WaitsForAPersonOnlyOnAnInteractiveDesktop) {
    const struct {
        bool interactive;
        bool delivered;
        std::vector<std::string> calls;
    } cases[] = {
        {true, true, {"box kvspool|Fatal Error"}},
        {false, true, {"console kvspool|Fatal Error"}},
        {false, false, {"console kvspool|Fatal Error", "debug kvspool: Fatal Error\n"}},
    };
    const plat::win32::MessageServices spies = {SpyDesktop, SpyBox, SpyConsole, SpyDebug};
    for (const auto &c : cases) {
        ServicesInForce scope(spies);
        interactive = c.interactive;
        delivered = c.delivered;
        plat::messageBox("Fatal Error", "kvspool");
        EXPECT_EQ(calls, c.calls) << c.interactive << c.delivered;
    }
}

// Wine answers a visible window station and stubs the console-session
// message, so only the fallback can be shown with the system's own send.
TEST(MessageBox, WithoutADesktopFallsBackToDebugOutput) {
    if (!GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "a real console session would be sent the message";
    plat::win32::MessageServices services = plat::win32::systemMessageServices();
    services.interactiveDesktop = [] { return false; };
    services.showBox = SpyBox;
    services.debugOutput = SpyDebug;
    ServicesInForce scope(services);
    plat::messageBox("Fatal Error", nullptr);
    EXPECT_EQ(calls, std::vector<std::string>{"debug Error: Fatal Error\n"});
}
#endif

} // namespace
