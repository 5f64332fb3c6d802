// How the process ends, in a child process each: the exit status of a
// normal end, of a normal end that lost its output, and of a stop.
#include <gtest/gtest.h>

#include "console/process_end.h"
#include "console/text_channel.h"
#include "tests/unit/fake_platform.h"

namespace {

void OpenChannelsWithOutputThatFails(bool fails) {
  fake::Reset();
  if (fails) fake::DeviceFor(fake::kOutput).writeScript = {{.fail = true, .error = 28}};
  OpenConsoleChannels();
  WriteText(Output, "Hlavni program: Stiskni ENTER pro ukonceni ...");
}

TEST(ProcessEnd, NormalEndSucceedsOnlyWhenItsOutputLeft) {
  EXPECT_EXIT(
      {
        OpenChannelsWithOutputThatFails(false);
        EndProcess(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        OpenChannelsWithOutputThatFails(true);
        EndProcess(0);
      },
      testing::ExitedWithCode(101), "");
}

TEST(ProcessEnd, AStopEndsWithItsCodeWhateverTheFinalPushDoes) {
  for (const bool fails : {false, true}) {
    EXPECT_EXIT(
        {
          OpenChannelsWithOutputThatFails(fails);
          RunErrorStop(152, 0x401000, 0);
        },
        testing::ExitedWithCode(152), "");
  }
}

}  // namespace
