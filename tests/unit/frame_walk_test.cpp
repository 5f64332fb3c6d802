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

// The return addresses of the first `count` frames of a fake stack.
std::vector<std::uintptr_t> FirstReturns(std::size_t count) {
  std::vector<std::uintptr_t> addresses;
  for (std::size_t i = 0; i < count; ++i) addresses.push_back(FakeStack<1>::kReturnBase + i);
  return addresses;
}

// On the main thread the walk ends with main's frame, the last one below
// the stack pointer the start-up called main with, so main's return address
// into the start-up is the last one shown: with the start-up's frame at
// frame k, k lines. On any other thread that stack pointer lies outside the
// thread's stack (it is the main thread's), and where it was never noted it
// is 0: the walk then goes as far as the frames go.
TEST(FrameWalk, OnTheMainThreadEndsWithMainsReturnIntoTheStartUp) {
  using Stack = FakeStack<5>;
  const struct {
    const char* name;
    std::uintptr_t (*mainCallerStack)(const Stack&);
    // Frame 2, main's, names frame 4 its caller: frame 3's words are main's
    // locals, between its record and the start-up's.
    bool mainFrameLargerThanItsRecord;
    std::size_t shown;
  } cases[] = {
      {"a stop in main itself", [](const Stack& s) { return s.Frame(1); }, false, 1},
      {"a stop two calls out of main", [](const Stack& s) { return s.Frame(3); }, false, 3},
      {"main's locals above its record",
       [](const Stack& s) { return s.Frame(3) + sizeof(std::uintptr_t); }, true, 3},
      {"main's frame the outermost", [](const Stack& s) { return s.Top(); }, false, 5},
      {"the main thread's stack above this one", [](const Stack& s) { return s.Top() + 0x10000; },
       false, 5},
      {"the main thread's stack below this one",
       [](const Stack& s) { return s.Frame(0) - 0x10000; }, false, 5},
      {"never noted", [](const Stack&) { return std::uintptr_t{0}; }, false, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stack stack;
    if (c.mainFrameLargerThanItsRecord) stack.words[2 * 2] = stack.Frame(4);
    const StackRange range = ThreadFrames(stack.Frame(0), stack.Top(), c.mainCallerStack(stack));
    EXPECT_EQ(range.low, stack.Frame(0));
    EXPECT_LE(range.high, stack.Top()) << "never beyond this thread's stack";
    EXPECT_EQ(Walk(stack.Frame(0), 8, range), FirstReturns(c.shown));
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
