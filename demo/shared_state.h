// The program-wide variables the two threads share.
#pragma once

#include <atomic>
#include <cstdint>

/// Set to 1 by VlaknoB on every pass of its loop: tells VlaknoA to stop.
/// Every access is one indivisible, sequentially consistent load or store,
/// read afresh at every loop test.
extern std::atomic<std::int32_t> A;
/// Set to 1 by VlaknoA once, after its loop: tells VlaknoB it has finished.
extern std::atomic<std::int32_t> B;
/// The started thread's handle and identifier; never read, never closed.
extern std::uintptr_t HVlaknoA;
extern std::uint32_t IDVlaknoA;
