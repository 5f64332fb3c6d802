// The POSIX platform calls on real descriptors and devices.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

TEST(PosixPlatform, CharacterDevicesAreTerminalsAndTheNullDevice) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  char path[] = "/tmp/vlakna-platform-XXXXXX";
  const int file = mkstemp(path);
  unlink(path);
  const int null = open("/dev/null", O_WRONLY);

  EXPECT_TRUE(platform::IsCharacterDevice(slave));
  EXPECT_TRUE(platform::IsCharacterDevice(null));
  EXPECT_FALSE(platform::IsCharacterDevice(file));
  EXPECT_FALSE(platform::IsCharacterDevice(ends[1]));
  EXPECT_TRUE(platform::IsConsole(slave));
  EXPECT_FALSE(platform::IsConsole(null));
  for (const int fd : {master, slave, ends[0], ends[1], file, null}) close(fd);
}

TEST(PosixPlatform, WritesWholeAndReportsTheSystemsError) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string text(1000, 'x');
  const platform::Transfer written = platform::WriteBytes(ends[1], text.data(), 1000);
  EXPECT_TRUE(written.ok);
  EXPECT_EQ(written.count, 1000u);
  close(ends[0]);
  const platform::Transfer broken = platform::WriteBytes(ends[1], text.data(), 10);
  EXPECT_FALSE(broken.ok) << "a reader that has gone fails the write, it does not kill us";
  EXPECT_EQ(broken.error, static_cast<std::uint32_t>(EPIPE));
  close(ends[1]);
}

TEST(PosixPlatform, ReadsReportEndOfInputAndErrors) {
  char buffer[256];
  const int null = open("/dev/null", O_RDONLY);
  const platform::Transfer atEnd = platform::ReadBytes(null, buffer, sizeof buffer);
  EXPECT_TRUE(atEnd.ok);
  EXPECT_EQ(atEnd.count, 0u);
  close(null);
  const int directory = open("/", O_RDONLY | O_DIRECTORY);
  const platform::Transfer failed = platform::ReadBytes(directory, buffer, sizeof buffer);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, static_cast<std::uint32_t>(EISDIR));
  close(directory);
  EXPECT_EQ(platform::BrokenPipeError(), 0u) << "a pipe whose writer left is plain end of input";
}

TEST(PosixPlatform, ExitStatusNeverTurnsAFailureIntoSuccess) {
  EXPECT_EXIT(platform::ExitProcess(0), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(platform::ExitProcess(152), testing::ExitedWithCode(152), "");
  EXPECT_EXIT(platform::ExitProcess(256), testing::ExitedWithCode(255), "");
  EXPECT_EXIT(platform::ExitProcess(65535), testing::ExitedWithCode(255), "");
  EXPECT_EXIT(platform::ExitProcess(257), testing::ExitedWithCode(1), "");
}

struct StackProbe {
  std::uintptr_t frame = 0;
  std::uintptr_t top = 0;
  std::atomic<bool> done{false};
};

// Fills `probe` on a thread started as the program starts its second one.
void ProbeAStartedThread(StackProbe& probe) {
  const platform::ThreadStart started = platform::StartThread(
      [](void* argument) -> platform::ThreadResult {
        auto* probe = static_cast<StackProbe*>(argument);
        probe->frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        probe->top = platform::CurrentStackTop();
        probe->done = true;
        return nullptr;
      },
      &probe);
  ASSERT_EQ(started.error, 0u);
  while (!probe.done) std::this_thread::yield();  // the thread is detached: nobody joins it
}

TEST(PosixPlatform, StackTopLiesAboveTheCallersFrameOnEveryThread) {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  EXPECT_GT(platform::CurrentStackTop(), here);

  StackProbe probe;
  ASSERT_NO_FATAL_FAILURE(ProbeAStartedThread(probe));
  EXPECT_GT(probe.top, probe.frame);
  EXPECT_LT(probe.top - probe.frame, std::uintptr_t{64} << 20) << "the thread's own stack";
}

// GoogleTest's main was entered through the platform's way into main too.
// The stack pointer it noted is the one the start-up's call of main was
// made with: above every frame of the tests, below the top of the main
// thread's stack with only the start-up's frames between, and aligned to
// 16 bytes as both x86-64 and AArch64 align the stack at every call (one
// slot off, as when the pushed return address is not counted, breaks that).
// A started thread's stack does not hold it.
TEST(PosixPlatform, MainCallerStackIsTheStartUpsCallOfMainOnTheMainThread) {
  const std::uintptr_t mainCaller = platform::MainCallerStack();
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::uintptr_t top = platform::CurrentStackTop();
  EXPECT_GT(mainCaller, here);
  EXPECT_LE(mainCaller, top);
  EXPECT_LT(top - mainCaller, std::uintptr_t{64} << 10) << "only the start-up lies above it";
  EXPECT_EQ(mainCaller % 16, 0u);

  StackProbe probe;
  ASSERT_NO_FATAL_FAILURE(ProbeAStartedThread(probe));
  EXPECT_FALSE(mainCaller > probe.frame && mainCaller <= probe.top) << "not in that thread's stack";
}

[[gnu::noinline]] std::uintptr_t AddressInThisProgram() {
  return reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
}

// The line reader opens the file it is given and looks up only addresses of
// the executable's own code, as loaded, taking them as they are.
TEST(PosixPlatform, TheProgramImageIsTheRunningExecutable) {
  platform::ProgramImage image{};
  char path[64];
  ASSERT_TRUE(platform::FindProgramImage(image, path, sizeof path));
  struct stat opened {};
  struct stat running {};
  const int file = open(path, O_RDONLY);
  ASSERT_GE(file, 0) << path;
  ASSERT_EQ(fstat(file, &opened), 0);
  close(file);
  ASSERT_EQ(stat(program_invocation_name, &running), 0) << "the file this test was started from";
  EXPECT_EQ(opened.st_ino, running.st_ino);
  EXPECT_EQ(opened.st_dev, running.st_dev);

  const std::uintptr_t code = AddressInThisProgram();
  int local = 0;
  const std::string onTheHeap(100, 'x');
  EXPECT_LE(image.codeStart, code);
  EXPECT_LT(code, image.codeEnd);
  for (const void* data :
       {static_cast<const void*>(&local), static_cast<const void*>(onTheHeap.data())}) {
    const auto address = reinterpret_cast<std::uintptr_t>(data);
    EXPECT_FALSE(address >= image.codeStart && address < image.codeEnd) << data;
  }
  EXPECT_EQ(image.displacement, 0u);

  EXPECT_FALSE(platform::FindProgramImage(image, path, 8)) << "a path cut short is no path";
}

}  // namespace
