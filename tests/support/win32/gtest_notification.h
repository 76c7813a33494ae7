// GoogleTest's Notification is built on std::mutex and std::condition_variable,
// which the win32 thread model of mingw-w64 does not have. The cross build
// force-includes this header (with GTEST_HAS_NOTIFICATION_ set) into GoogleTest
// and everything that uses it; gtest_notification.cpp gives it a Win32 event.
// No <windows.h> here: the tests must not see its macros.
#pragma once

#ifdef __cplusplus
namespace testing::internal {

class Notification {
public:
    Notification();
    ~Notification();
    Notification(const Notification &) = delete;
    Notification &operator=(const Notification &) = delete;

    void Notify();
    void WaitForNotification();

private:
    void *event_;
};

} // namespace testing::internal
#endif
