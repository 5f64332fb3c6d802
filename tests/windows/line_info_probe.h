// The probe library's calls: the line reader and the platform's image
// lookup, run inside a library that the loader had to move, for the tests
// that load it (program_image_test.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/line_info.h"
#include "platform/platform.h"

/// One lookup made inside the probe library, copied out of it.
struct ProbeLine {
  LookupResult result;
  char routine[64];
  char file[512];
  std::uint32_t line;
};

// The library's exports. The tests take them from the loaded library with
// GetProcAddress, by these names and types.
extern "C" {

/// Looks up the return point of a call the probe makes on a known line.
void ProbeLookUpOwnCall(ProbeLine* found, std::uint32_t* callLine);

/// Looks up the return point of the probe's C run-time start-up: how the
/// report sees it, and what libbacktrace itself knows of it.
void ProbeLookUpStartUp(ProbeLine* asReported, ProbeLine* asRead);

/// The platform's FindProgramImage, called inside the probe.
bool ProbeFindImage(platform::ProgramImage* image, char* path, std::size_t capacity);
}
