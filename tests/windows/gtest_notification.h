// GoogleTest's Notification for a library with no std::mutex.
//
// The win32 threads variant of mingw-w64's GCC 12 library has no std::mutex
// or std::condition_variable, which GoogleTest's own Notification is built
// on. This one, on a manual-reset event, takes its place: it is included
// ahead of every GoogleTest source of the cross build.
#pragma once

#define GTEST_HAS_NOTIFICATION_ 1

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace testing::internal {

class Notification {
 public:
  Notification() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Notification() { CloseHandle(event_); }
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { SetEvent(event_); }
  void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

 private:
  HANDLE event_;
};

}  // namespace testing::internal
