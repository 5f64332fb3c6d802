// The process end shared by the normal end and the run-time error stop.
//
// Nothing here may wait on anything that could already be held: the stop is
// usually raised inside a statement, with the statement lock held by the
// stopping thread itself.
#include "console/process_end.h"

#include <atomic>

#include "console/report.h"
#include "console/statement_lock.h"
#include "console/text_channel.h"

namespace {

std::atomic<bool> g_endClaimed{false};
std::atomic<bool> g_laterEndParked{false};

// The first thread to get here ends the process. A later one (a second stop
// at the same moment) waits for that end and never returns.
void ClaimProcessEnd() {
  if (!g_endClaimed.exchange(true)) return;
  g_laterEndParked.store(true);
  platform::WaitForever();
}

// Keeps the other thread's statements out of the report and the final push.
// A thread parked in ClaimProcessEnd may hold the lock for ever; it writes
// nothing more, so then the end goes on without the lock.
void HoldOutput() {
  if (!StatementLockHeldHere()) LockStatementUnless(g_laterEndParked);
}

void FlushIfOutput(TextRec& channel) {
  if (channel.mode == ChannelMode::Output) Flush(channel);
}

// Pushes the channels in their fixed order and exits. A run that would end
// in success but lost the last push of its output ends with that push's code.
[[noreturn]] void FlushAndExit(std::uint32_t exitStatus) {
  FlushIfOutput(Output);
  const std::uint16_t lostOutput = InOutRes.load();
  if (exitStatus == 0 && lostOutput != 0) exitStatus = lostOutput;
  FlushIfOutput(ErrOutput);
  FlushIfOutput(StdOut);
  FlushIfOutput(StdErr);
  platform::ExitProcess(exitStatus);
}

}  // namespace

void EndProcess(std::uint32_t exitStatus) {
  ClaimProcessEnd();
  HoldOutput();
  FlushAndExit(exitStatus);
}

void RunErrorStop(std::uint16_t code, std::uintptr_t errorLocation, std::uintptr_t errorFrame) {
  ClaimProcessEnd();
  HoldOutput();
  WriteReport(code, errorLocation, errorFrame);
  FlushAndExit(code);
}
