#include "gtest_notification.h"

#include <windows.h>

namespace testing::internal {

// a manual-reset event: once notified, every waiter passes
Notification::Notification() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

Notification::~Notification() {
    if (event_)
        CloseHandle(event_);
}

void Notification::Notify() {
    SetEvent(event_);
}

void Notification::WaitForNotification() {
    WaitForSingleObject(event_, INFINITE);
}

} // namespace testing::internal
