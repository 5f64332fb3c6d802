// The frame walk over a fake stack: where it stops, and that it never reads
// outside the stack it is given.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/frame_walk.h"
#include "tests/unit/fake_stack.h"

namespace {

std::vector<std::uintptr_t> Walk(std::uintptr_t from, int limit, StackRange range) {
  std::vector<std::uintptr_t> seen;
  WalkFrames(
      from, range, limit,
      [](std::uintptr_t address, void* context) {
        static_cast<std::vector<std::uintptr_t>*>(context)->push_back(address);
      },
      &seen);
  return seen;
}

TEST(FrameWalk, EndsAtTheOutermostFrame) {
  const FakeStack<3> stack;
  EXPECT_EQ(Walk(stack.Frame(0), 8, stack.Range()),
            (std::vector<std::uintptr_t>{0x1000, 0x1001, 0x1002}));
}

TEST(FrameWalk, ShowsAtMostOneFrameMoreThanTheCounterLimit) {
  const FakeStack<400> stack;
  EXPECT_EQ(Walk(stack.Frame(0), 8, stack.Range()).size(), 9u);
  EXPECT_EQ(Walk(stack.Frame(0), 256, stack.Range()).size(), 257u);
}

TEST(FrameWalk, StopsAtAFrameWithNoReturnAddress) {
  FakeStack<5> stack;
  stack.words[2 * 2 + 1] = 0;
  EXPECT_EQ(Walk(stack.Frame(0), 8, stack.Range()).size(), 2u);
}

// On the main thread the frame that returns into the system's call of the
// process entry is the start-up's own: the walk has shown the start-up (the
// return address into it) and ends before that frame.
TEST(FrameWalk, EndsBeforeTheFrameThatReturnsToTheProcessEntrysCaller) {
  const struct {
    const char* name;
    std::uintptr_t entryReturn;
    std::size_t shown;
  } cases[] = {
      {"the fourth frame returns there", FakeStack<5>::kReturnBase + 3, 3},
      {"the first frame returns there", FakeStack<5>::kReturnBase, 0},
      {"no frame returns there", 0x2000, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeStack<5> stack;
    StackRange range = stack.Range();
    range.entryReturn = c.entryReturn;
    EXPECT_EQ(Walk(stack.Frame(0), 8, range).size(), c.shown);
  }
}

struct BrokenChainCase {
  const char* name;
  std::uintptr_t (*caller)(const FakeStack<6>&);  // what frame 1 claims as its caller
  std::size_t shown;
};

TEST(FrameWalk, StopsWhereTheChainCannotBeTrusted) {
  const std::vector<BrokenChainCase> cases = {
      {"a frame pointing at itself", [](const FakeStack<6>& s) { return s.Frame(1); }, 2},
      {"a frame pointing downward", [](const FakeStack<6>& s) { return s.Frame(0); }, 2},
      {"a misaligned frame", [](const FakeStack<6>& s) { return s.Frame(3) + 1; }, 2},
      {"a frame above the stack", [](const FakeStack<6>& s) { return s.Range().high; }, 2},
      {"a frame whose record crosses the top",
       [](const FakeStack<6>& s) { return s.Range().high - sizeof(std::uintptr_t); }, 2},
      {"a frame far outside", [](const FakeStack<6>&) { return std::uintptr_t{0x10}; }, 2},
  };
  for (const BrokenChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStack<6> stack;
    stack.words[2] = c.caller(stack);
    EXPECT_EQ(Walk(stack.Frame(0), 256, stack.Range()).size(), c.shown);
  }
}

TEST(FrameWalk, NeverStartsOutsideTheStack) {
  const FakeStack<3> stack;
  StackRange above = stack.Range();
  above.low = stack.Frame(1);
  EXPECT_TRUE(Walk(stack.Frame(0), 8, above).empty());
  EXPECT_TRUE(Walk(0, 8, stack.Range()).empty());
}

}  // namespace
