// Turns the system's error number of a failed read into a result code.
#include "console/text_channel.h"

std::uint16_t MapOsError(std::uint32_t osError) {
  if (osError >= 19 && osError <= 31) return static_cast<std::uint16_t>(osError + 131);
  if (osError == 32 || osError == 145 || osError == 183) return 5;
  if (osError == 112) return kWriteFailed;
  return static_cast<std::uint16_t>(osError & 0xFFFF);
}
