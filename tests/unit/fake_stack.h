// A chain of frame records laid out like saved frame pointers: each frame is
// two words, the caller's frame and the return address into the caller.
// Frame i returns to kReturnBase + i and its caller is frame i + 1.
#pragma once

#include <array>
#include <cstdint>

#include "console/frame_walk.h"

template <int kFrames>
struct FakeStack {
  static constexpr std::uintptr_t kReturnBase = 0x1000;

  FakeStack() {
    words.fill(0);
    for (int i = 0; i < kFrames; ++i) {
      words[2 * i] = i + 1 < kFrames ? Frame(i + 1) : 0;
      words[2 * i + 1] = kReturnBase + i;
    }
  }
  std::uintptr_t Frame(int i) const { return reinterpret_cast<std::uintptr_t>(&words[2 * i]); }
  std::uintptr_t Top() const {
    return reinterpret_cast<std::uintptr_t>(words.data() + words.size());
  }
  StackRange Range() const { return {Frame(0), Top()}; }

  // Two spare words above the outermost frame, so a chain can point there.
  std::array<std::uintptr_t, 2 * kFrames + 2> words;
};
