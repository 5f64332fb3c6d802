// The Win32 backend of the platform layer against the real system: real
// files, pipes and the null device, real threads, real process ends. Runs
// under Wine on the build machine and as it is on Windows.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "console/frame_walk.h"
#include "platform/platform.h"

namespace {

platform::Handle H(HANDLE handle) {
  return reinterpret_cast<platform::Handle>(handle);
}

// The kinds of handle a standard handle can be when no console is attached.
class Handles : public ::testing::Test {
 protected:
  void SetUp() override {
    char directory[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof directory, directory), 0u);
    ASSERT_NE(GetTempFileNameA(directory, "vlk", 0, path_), 0u);
    file_ = CreateFileA(path_, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file_, INVALID_HANDLE_VALUE);
    nul_ = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nul_, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CreatePipe(&pipeRead_, &pipeWrite_, nullptr, 0));
  }

  void TearDown() override {
    for (HANDLE* handle : {&file_, &nul_, &pipeRead_, &pipeWrite_}) Close(*handle);
    DeleteFileA(path_);
  }

  static void Close(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
  }

  // The file's bytes, read back from its start.
  std::string FileBytes() {
    SetFilePointer(file_, 0, nullptr, FILE_BEGIN);
    std::string bytes;
    char buffer[512];
    DWORD read = 0;
    while (ReadFile(file_, buffer, sizeof buffer, &read, nullptr) && read > 0) {
      bytes.append(buffer, read);
    }
    return bytes;
  }

  char path_[MAX_PATH] = {};
  HANDLE file_ = nullptr;
  HANDLE nul_ = nullptr;
  HANDLE pipeRead_ = nullptr;
  HANDLE pipeWrite_ = nullptr;
};

// Which handles push at every line end rests on this: only the null device
// (and a console) is a character device, and none of these is a console.
TEST_F(Handles, OnlyTheNullDeviceIsACharacterDevice) {
  const struct {
    const char* name;
    HANDLE handle;
    bool characterDevice;
  } cases[] = {
      {"null device", nul_, true},
      {"disk file", file_, false},
      {"pipe, read end", pipeRead_, false},
      {"pipe, write end", pipeWrite_, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::IsCharacterDevice(H(c.handle)), c.characterDevice) << c.name;
    EXPECT_FALSE(platform::IsConsole(H(c.handle))) << c.name;
  }
}

TEST_F(Handles, WriteToAFileIsWholeAndCounted) {
  const std::string text(300, 'x');
  const platform::Transfer first = platform::WriteBytes(H(file_), "Vlakno 1\r\n", 10);
  const platform::Transfer second = platform::WriteBytes(H(file_), text.data(), 300);
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.count, 10u);
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.count, 300u);
  EXPECT_EQ(FileBytes(), "Vlakno 1\r\n" + text);
}

// A refill asks for a whole buffer and must get no more than that, and a
// read at the end of a file is the end of input, not a failure.
TEST_F(Handles, ReadsStopAtTheCapacityAndEndWithZero) {
  std::string bytes(300, 'a');
  bytes[255] = 'b';
  bytes[256] = 'c';
  ASSERT_TRUE(platform::WriteBytes(H(file_), bytes.data(), 300).ok);
  SetFilePointer(file_, 0, nullptr, FILE_BEGIN);
  char buffer[512];
  std::memset(buffer, 0, sizeof buffer);

  const platform::Transfer first = platform::ReadBytes(H(file_), buffer, 256);
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.count, 256u);
  EXPECT_EQ(buffer[255], 'b');
  EXPECT_EQ(buffer[256], 0) << "wrote past the capacity";
  const platform::Transfer rest = platform::ReadBytes(H(file_), buffer, 256);
  EXPECT_TRUE(rest.ok);
  EXPECT_EQ(rest.count, 44u);
  EXPECT_EQ(buffer[0], 'c');
  const platform::Transfer end = platform::ReadBytes(H(file_), buffer, 256);
  EXPECT_TRUE(end.ok);
  EXPECT_EQ(end.count, 0u);
}

// A pipe hands a read what is there, and once its writer has gone the read
// fails with the one error number that counts as the end of input.
TEST_F(Handles, APipeWhoseWriterHasGoneGivesTheBrokenPipeError) {
  ASSERT_TRUE(platform::WriteBytes(H(pipeWrite_), "abc\r\n", 5).ok);
  Close(pipeWrite_);
  char buffer[256];
  const platform::Transfer data = platform::ReadBytes(H(pipeRead_), buffer, sizeof buffer);
  EXPECT_TRUE(data.ok);
  EXPECT_EQ(std::string(buffer, data.count), "abc\r\n");
  const platform::Transfer gone = platform::ReadBytes(H(pipeRead_), buffer, sizeof buffer);
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.error, static_cast<std::uint32_t>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(platform::BrokenPipeError(), 109u);
}

// The console layer maps the system's own numbers: each failure must come
// back with exactly what GetLastError says of the same call made directly.
TEST_F(Handles, FailuresCarryTheSystemsOwnErrorNumber) {
  Close(file_);
  HANDLE writeOnly = CreateFileA(path_, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writeOnly, INVALID_HANDLE_VALUE);
  Close(pipeRead_);

  char buffer[16];
  DWORD count = 0;
  const struct {
    const char* name;
    std::function<platform::Transfer()> viaPlatform;
    std::function<BOOL()> direct;
  } cases[] = {
      {"read of a write-only file",
       [&] { return platform::ReadBytes(H(writeOnly), buffer, sizeof buffer); },
       [&] { return ReadFile(writeOnly, buffer, sizeof buffer, &count, nullptr); }},
      {"write to a pipe with no reader",
       [&] { return platform::WriteBytes(H(pipeWrite_), "x", 1); },
       [&] { return WriteFile(pipeWrite_, "x", 1, &count, nullptr); }},
      {"write to no handle", [&] { return platform::WriteBytes(H(INVALID_HANDLE_VALUE), "x", 1); },
       [&] { return WriteFile(INVALID_HANDLE_VALUE, "x", 1, &count, nullptr); }},
  };
  for (const auto& c : cases) {
    const platform::Transfer transfer = c.viaPlatform();
    ASSERT_FALSE(c.direct()) << c.name;
    const DWORD directError = GetLastError();
    EXPECT_FALSE(transfer.ok) << c.name;
    EXPECT_NE(transfer.error, 0u) << c.name;
    EXPECT_EQ(transfer.error, directError) << c.name;
  }
  CloseHandle(writeOnly);
}

TEST(StandardHandles, AreTheProcesssOwnInOrder) {
  const platform::StandardHandles handles = platform::GetStandardHandles();
  EXPECT_EQ(handles.input, H(GetStdHandle(STD_INPUT_HANDLE)));
  EXPECT_EQ(handles.output, H(GetStdHandle(STD_OUTPUT_HANDLE)));
  EXPECT_EQ(handles.error, H(GetStdHandle(STD_ERROR_HANDLE)));
}

struct Started {
  void* argument = nullptr;
  DWORD threadId = 0;
  std::atomic<bool> ran{false};
};

platform::ThreadResult PLATFORM_THREAD_ENTRY Record(void* argument) {
  auto* started = static_cast<Started*>(argument);
  started->argument = argument;
  started->threadId = GetCurrentThreadId();
  started->ran.store(true);
  return 7;
}

// The thread runs at once, on its own, and the handle and identifier handed
// back are that thread's.
TEST(StartThread, RunsTheEntryAtOnceOnANewThread) {
  Started started;
  const platform::ThreadStart result = platform::StartThread(Record, &started);
  ASSERT_EQ(result.error, 0u);
  ASSERT_NE(result.handle, 0u);
  const HANDLE thread = reinterpret_cast<HANDLE>(result.handle);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0) << "the thread never ended";
  EXPECT_TRUE(started.ran.load());
  EXPECT_EQ(started.argument, &started);
  EXPECT_NE(started.threadId, GetCurrentThreadId());
  EXPECT_EQ(result.id, started.threadId);
  DWORD exitCode = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
  EXPECT_EQ(exitCode, 7u) << "the entry's result did not reach the system";
  CloseHandle(thread);
}

// The frame walk of the error report reads the real chain of saved frame
// pointers between a frame and the stack top this backend gives. It must
// reach every frame of the caller and end inside the stack, on the main
// thread and on a started one.
constexpr int kDepth = 12;

void CountFrame(std::uintptr_t, void* context) {
  ++*static_cast<int*>(context);
}

[[gnu::noinline]] int WalkFromDepth(int depth) {
  if (depth > 0) {
    const int visited = WalkFromDepth(depth - 1);
    asm volatile("" ::: "memory");  // keeps the call from becoming a jump
    return visited;
  }
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::uintptr_t top = platform::CurrentStackTop();
  if (!(frame < top)) return -1;
  int visited = 0;
  WalkFrames(frame, {frame, top}, 256, CountFrame, &visited);
  return visited;
}

struct WalkOnThread {
  int visited = 0;
  bool localBelowTop = false;
};

platform::ThreadResult PLATFORM_THREAD_ENTRY WalkThere(void* argument) {
  auto* walk = static_cast<WalkOnThread*>(argument);
  int local = 0;
  walk->localBelowTop = reinterpret_cast<std::uintptr_t>(&local) < platform::CurrentStackTop();
  walk->visited = WalkFromDepth(kDepth);
  return 0;
}

// Runs `entry` on a thread started as the program starts its second one, and
// waits for it to end.
void RunOnStartedThread(platform::ThreadEntry entry, void* argument) {
  const platform::ThreadStart result = platform::StartThread(entry, argument);
  ASSERT_EQ(result.error, 0u);
  const HANDLE thread = reinterpret_cast<HANDLE>(result.handle);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
}

TEST(CurrentStackTop, BoundsAWalkThatReachesEveryCallerOnTheMainThread) {
  // The frames of the recursion, this test's own, and gtest's below main.
  EXPECT_GT(WalkFromDepth(kDepth), kDepth + 1);
}

TEST(CurrentStackTop, BoundsAWalkThatReachesEveryCallerOnAStartedThread) {
  WalkOnThread walk;
  ASSERT_NO_FATAL_FAILURE(RunOnStartedThread(WalkThere, &walk));
  EXPECT_TRUE(walk.localBelowTop);
  // The recursion, the entry routine, and no more than the system's start.
  EXPECT_GT(walk.visited, kDepth);
  EXPECT_LT(walk.visited, kDepth + 10);
}

TEST(CurrentStackTop, IsTheEndOfTheThreadsCommittedStack) {
  int local = 0;
  const std::uintptr_t top = platform::CurrentStackTop();
  MEMORY_BASIC_INFORMATION region{};
  ASSERT_NE(VirtualQuery(reinterpret_cast<void*>(top - 1), &region, sizeof region), 0u);
  EXPECT_EQ(region.State, static_cast<DWORD>(MEM_COMMIT));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize, top);
  EXPECT_LT(reinterpret_cast<std::uintptr_t>(&local), top);
}

// Where a backtrace ends. The frames are collected from a recursion, once
// bounded as the report bounds them and once over the whole stack.
struct Walked {
  std::vector<std::uintptr_t> bounded;
  std::vector<std::uintptr_t> unbounded;
  std::uintptr_t mainCaller = 0;
  platform::ProgramImage image{};
};

void Collect(std::uintptr_t address, void* context) {
  static_cast<std::vector<std::uintptr_t>*>(context)->push_back(address);
}

[[gnu::noinline]] void WalkBothWaysFromDepth(int depth, Walked& walked) {
  if (depth > 0) {
    WalkBothWaysFromDepth(depth - 1, walked);
    asm volatile("" ::: "memory");  // keeps the call from becoming a jump
    return;
  }
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  walked.mainCaller = platform::MainCallerStack();
  const StackRange range = ThreadFrames(frame, platform::CurrentStackTop(), walked.mainCaller);
  WalkFrames(frame, range, 256, Collect, &walked.bounded);
  WalkFrames(frame, {frame, platform::CurrentStackTop()}, 256, Collect, &walked.unbounded);
  char path[1024];
  platform::FindProgramImage(walked.image, path, sizeof path);
}

bool InExecutable(const platform::ProgramImage& image, std::uintptr_t address) {
  return address >= image.codeStart && address < image.codeEnd;
}

// On the main thread the walk ends with main's return into the C run-time's
// start-up: the return address that the start-up's call of main pushed,
// right below the stack pointer noted on the way into main. Every address
// shown is this executable's; over the whole stack the walk would go on
// through the start-up's own frame into the system code that started the
// process.
TEST(MainCallerStack, EndsTheMainThreadsWalkWithTheStartUp) {
  Walked walked;
  WalkBothWaysFromDepth(kDepth, walked);
  ASSERT_NE(walked.mainCaller, 0u);
  ASSERT_GT(walked.bounded.size(), std::size_t{kDepth} + 1);
  const auto pushedReturn =
      *reinterpret_cast<const std::uintptr_t*>(walked.mainCaller - sizeof(std::uintptr_t));
  EXPECT_EQ(walked.bounded.back(), pushedReturn);
  for (const std::uintptr_t address : walked.bounded) {
    EXPECT_TRUE(InExecutable(walked.image, address)) << std::hex << address;
  }
  ASSERT_GT(walked.unbounded.size(), walked.bounded.size());
  EXPECT_TRUE(std::equal(walked.bounded.begin(), walked.bounded.end(), walked.unbounded.begin()));
  EXPECT_FALSE(InExecutable(walked.image, walked.unbounded.back())) << "the system's code";
}

platform::ThreadResult PLATFORM_THREAD_ENTRY WalkBothWaysThere(void* argument) {
  WalkBothWaysFromDepth(kDepth, *static_cast<Walked*>(argument));
  return 0;
}

// A started thread keeps the system's thread start: the stack pointer noted
// on the way into main is the main thread's, nothing ends this thread's walk
// early, and it shows system code after the thread's entry routine.
TEST(MainCallerStack, EndsNothingEarlyOnAStartedThread) {
  Walked walked;
  ASSERT_NO_FATAL_FAILURE(RunOnStartedThread(WalkBothWaysThere, &walked));
  EXPECT_NE(walked.mainCaller, 0u);
  EXPECT_EQ(walked.bounded, walked.unbounded);
  ASSERT_GT(walked.bounded.size(), std::size_t{kDepth} + 1);
  EXPECT_FALSE(InExecutable(walked.image, walked.bounded.back())) << "the system's thread start";
}

// The process end: the whole status reaches a Windows parent, and a call on
// a started thread ends the process while the main thread still waits.
platform::ThreadResult PLATFORM_THREAD_ENTRY EndWith150(void*) {
  platform::ExitProcess(150);
}

TEST(ExitProcessDeathTest, EndsWithTheWholeStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const std::uint32_t status : {0u, 101u, 162u, 256u}) {
    EXPECT_EXIT(platform::ExitProcess(status), ::testing::ExitedWithCode(status), "") << status;
  }
}

TEST(ExitProcessDeathTest, FromAStartedThreadEndsEveryThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::StartThread(EndWith150, nullptr);
        Sleep(INFINITE);
      },
      ::testing::ExitedWithCode(150), "");
}

}  // namespace
