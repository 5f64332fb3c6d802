// The end of the process, after a normal run or a run-time error.
#pragma once

#include <cstdint>

/// The normal end: pushes out the channels and exits with `exitStatus`.
/// Output that cannot be pushed makes the status 101, never a success.
[[noreturn]] void EndProcess(std::uint32_t exitStatus);

/// The run-time error stop: writes the report to StdOut, pushes out the
/// channels and exits with `code`. Only the first thread to end the process
/// does so; any later one waits until the process has ended.
[[noreturn]] void RunErrorStop(std::uint16_t code, std::uintptr_t errorLocation,
                               std::uintptr_t errorFrame);
