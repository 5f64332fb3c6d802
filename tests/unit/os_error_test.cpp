/*
 * Checks how operating system errors become run-time codes: some are translated, as 19 to 150,
 * others pass through, and 65536 + 7 keeps just its low 16 bits, 7.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "console/text_channel.h"

namespace {

TEST(MapOsError, FollowsTheTable) {
  const std::vector<std::pair<std::uint32_t, std::uint16_t>> cases = {
      {2, 2},    {5, 5},   {18, 18},     {19, 150},      {21, 152},
      {31, 162}, {32, 5},  {33, 33},     {109, 109},     {112, 101},
      {145, 5},  {183, 5}, {1234, 1234}, {65535, 65535}, {65536 + 7, 7},
  };
  for (const auto& [osError, code] : cases) {
    EXPECT_EQ(MapOsError(osError), code) << "OS error " << osError;
  }
}

}  // namespace
