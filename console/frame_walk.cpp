/*
 * Collects return addresses by following saved frame pointers. ThreadFrames picks the bounds, and
 * WalkFrames has Readable test a frame before Read touches it; since each frame must lie above the
 * last, even a circular chain ends.
 */
#include "console/frame_walk.h"

namespace {

struct FrameRecord {
  std::uintptr_t callerFrame;
  std::uintptr_t returnAddress;
};

bool Readable(std::uintptr_t frame, StackRange stack) {
  // The bounds are tested before the subtraction, so it cannot wrap. With high at 0x1000, a
  // 16-byte record fits at 0xFF0 but not at 0xFF8.
  return frame % alignof(FrameRecord) == 0 && frame >= stack.low && frame < stack.high &&
         stack.high - frame >= sizeof(FrameRecord);
}

// The records read lie on this thread's stack above the report's own frame,
// in frames the sanitizers do not track as objects.
__attribute__((no_sanitize("address", "thread"))) FrameRecord Read(std::uintptr_t frame) {
  return *reinterpret_cast<const FrameRecord*>(frame);
}

}  // namespace

StackRange ThreadFrames(std::uintptr_t low, std::uintptr_t stackTop,
                        std::uintptr_t mainCallerStack) {
  const bool mainThread = mainCallerStack > low && mainCallerStack <= stackTop;
  return {low, mainThread ? mainCallerStack : stackTop};
}

int WalkFrames(std::uintptr_t errorFrame, StackRange stack, int counterLimit, FrameVisitor visit,
               void* context) {
  int visited = 0;
  int counter = 0;
  // One below the start, so the first frame passes the test for climbing; a start of 0 wraps to
  // the maximum and visits nothing.
  std::uintptr_t previous = errorFrame - 1;
  std::uintptr_t current = errorFrame;
  while (current > previous && Readable(current, stack)) {
    const FrameRecord record = Read(current);
    if (record.returnAddress == 0) break;
    visit(record.returnAddress, context);
    ++visited;
    if (record.callerFrame == 0) break;
    if (++counter > counterLimit) break;
    previous = current;
    current = record.callerFrame;
  }
  return visited;
}
