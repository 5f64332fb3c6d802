/*
 * Defines the two loop flags and the started thread's details, all starting at zero.
 */
#include "demo/shared_state.h"

std::atomic<std::int32_t> A{0};
std::atomic<std::int32_t> B{0};
std::uintptr_t HVlaknoA = 0;
std::uint32_t IDVlaknoA = 0;
