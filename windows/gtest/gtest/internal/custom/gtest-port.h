// GoogleTest's own place for a platform's additions, found before its own
// empty one when GoogleTest is built from Debian's source for the Windows
// build's tests. Debian 12's mingw-w64 (GCC 12) in its win32 thread model,
// which the program is built with, has no std::mutex or
// std::condition_variable; GoogleTest needs them only for its Notification,
// given here with a Windows event instead. Newer GCCs have both; the
// Windows one serves them as well.
#ifndef GTEST_CUSTOM_PORT_H
#define GTEST_CUSTOM_PORT_H

#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing
{
namespace internal
{

// Lets threads wait until a controlling thread says they may go on.
class Notification
{
public:
    Notification() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification()
    {
        CloseHandle(event_);
    }
    Notification(const Notification &) = delete;
    Notification &operator=(const Notification &) = delete;

    void Notify()
    {
        SetEvent(event_);
    }
    void WaitForNotification()
    {
        WaitForSingleObject(event_, INFINITE);
    }

private:
    HANDLE event_;
};

} // namespace internal
} // namespace testing

#endif
