// The walk over the chain of saved frame pointers, outward from one frame.
//
// Each frame holds the caller's frame pointer and, above it, the return
// address into the caller. The walk checks every frame before it reads it:
// aligned, strictly above the one before, and wholly inside the part of the
// thread's stack it is given, so that a broken chain ends the walk instead
// of faulting.
#pragma once

#include <cstdint>

struct StackRange {
  std::uintptr_t low;   // lowest address a frame may start at
  std::uintptr_t high;  // one past the highest byte that may be read
};

/// The part of the calling thread's stack that holds the program's frames,
/// from `low` up: all of it, up to `stackTop`, or, on the main thread, up to
/// `mainCallerStack`, the stack pointer with which the start-up called main.
/// The frames of main and of everything it calls lie below that; the
/// start-up's own lie at or above it, so main's frame is the last one read
/// and its return address into the start-up the last one shown. That stack
/// pointer lies inside this stack on the main thread only (0 where it was
/// never noted).
StackRange ThreadFrames(std::uintptr_t low, std::uintptr_t stackTop,
                        std::uintptr_t mainCallerStack);

using FrameVisitor = void (*)(std::uintptr_t returnAddress, void* context);

/// Hands `visit` each frame's return address, from `errorFrame` outward,
/// until a frame cannot be read, has no return address or has no caller,
/// or the counter of frames passed exceeds `counterLimit` (so at most
/// counterLimit + 1 addresses). Returns the number of addresses visited.
int WalkFrames(std::uintptr_t errorFrame, StackRange stack, int counterLimit, FrameVisitor visit,
               void* context);
