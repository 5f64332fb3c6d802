/*
 * Turns its return address and the given frame into integers for RunErrorStop, which ends the
 * process.
 */
#include "console/check.h"

#include "console/process_end.h"

void RunErrorStopAtCheck(std::uint16_t code, void* errorFrame) {
  const auto location = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  RunErrorStop(code, location, reinterpret_cast<std::uintptr_t>(errorFrame));
}
