// Two threads writing lines through the shared Output at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "console/statement_lock.h"
#include "console/statements.h"
#include "tests/unit/fake_platform.h"

namespace {

TEST(StatementLock, BelongsToTheThreadThatTookIt) {
  LockStatement();
  EXPECT_TRUE(StatementLockHeldHere());
  std::thread other([] { EXPECT_FALSE(StatementLockHeldHere()); });
  other.join();
  UnlockStatement();
  EXPECT_FALSE(StatementLockHeldHere());
}

// In a child process: a waiter that gives up leaves its turn unused, so the
// lock is spent afterwards, as it is at the end of the process.
TEST(StatementLock, AWaiterGivesUpOnAHolderThatNeverReturns) {
  EXPECT_EXIT(
      {
        LockStatement();
        std::atomic<bool> giveUp{false};
        std::atomic<bool> gotIt{true};
        std::thread waiter([&] { gotIt = LockStatementUnless(giveUp); });
        giveUp = true;
        waiter.join();
        std::exit(gotIt ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(StatementLock, KeepsTheLinesOfTwoThreadsWhole) {
  fake::Reset();
  OpenTextChannel(Output, fake::kOutput, ChannelMode::Output);
  constexpr int kLines = 20000;
  auto writer = [](std::string_view text) {
    for (int i = 0; i < kLines; ++i) WriteLine(text);
  };
  std::thread first(writer, "Vlakno 1");
  std::thread second(writer, "Vlakno 2 has a longer line");
  first.join();
  second.join();
  Flush(Output);
  ASSERT_EQ(InOutRes.load(), 0);

  const std::string& text = fake::DeviceFor(fake::kOutput).written;
  int ones = 0;
  int twos = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string_view line(text.data() + at, end - at);
    if (line == "Vlakno 1") {
      ++ones;
    } else if (line == "Vlakno 2 has a longer line") {
      ++twos;
    } else {
      FAIL() << "mixed line at byte " << at << ": " << line;
    }
    at = end + 2;
  }
  EXPECT_EQ(ones, kLines);
  EXPECT_EQ(twos, kLines);
}

}  // namespace
