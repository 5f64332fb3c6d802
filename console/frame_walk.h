// The walk over the chain of saved frame pointers, outward from one frame.
//
// Each frame holds the caller's frame pointer and, above it, the return
// address into the caller. The walk checks every frame before it reads it:
// aligned, strictly above the one before, and wholly inside the thread's
// stack, so that a broken chain ends the walk instead of faulting.
#pragma once

#include <cstdint>

struct StackRange {
  std::uintptr_t low;   // lowest address a frame may start at
  std::uintptr_t high;  // one past the highest byte that may be read
  // The return address into the system code that called the process entry,
  // or 0: the frame that returns there is the start-up's own, and the walk
  // ends before it, as it does on a frame with no return address.
  std::uintptr_t entryReturn = 0;
};

using FrameVisitor = void (*)(std::uintptr_t returnAddress, void* context);

/// Hands `visit` each frame's return address, from `errorFrame` outward,
/// until a frame cannot be read, has no return address, returns to
/// `stack.entryReturn` or has no caller, or the counter of frames passed
/// exceeds `counterLimit` (so at most counterLimit + 1 addresses). Returns
/// the number of addresses visited.
int WalkFrames(std::uintptr_t errorFrame, StackRange stack, int counterLimit, FrameVisitor visit,
               void* context);
