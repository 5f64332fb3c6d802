#include "console/report.h"

#include "console/frame_walk.h"
#include "console/line_info.h"
#include "console/report_format.h"
#include "console/text_channel.h"

namespace {

// Frames passed before the walk stops: a terminal shows a short backtrace.
constexpr int kFrameLimitOnCharacterDevice = 8;
constexpr int kFrameLimit = 256;

// What one report has learnt about its lookups so far.
struct ReportState {
  bool lookupsFailed = false;
};

void WriteReportLine(const ReportLine& line) {
  WriteText(StdOut, line.View());
  EndLine(StdOut);
}

// Every address shown is a return point: the call that made it ends one byte
// earlier, and that byte belongs to the line of the call.
LineInfo LookUpReturnPoint(std::uintptr_t returnAddress, ReportState& state) {
  const LineInfo unknown{nullptr, nullptr, 0};
  if (state.lookupsFailed) return unknown;
  // A lookup begins by opening the executable, which takes a code left by a
  // failed report line and gives up: that line is tried once more, bare.
  if (InOutRes.exchange(0) != 0) {
    state.lookupsFailed = true;
    return unknown;
  }
  LineInfo info = unknown;
  switch (LookUpLine(returnAddress - 1, info)) {
    case LookupResult::Found:
      return info;
    case LookupResult::NotFound:
      return unknown;
    case LookupResult::Unavailable:
      break;
  }
  state.lookupsFailed = true;
  return unknown;
}

void WriteBacktraceLine(std::uintptr_t returnAddress, void* state) {
  const LineInfo info = LookUpReturnPoint(returnAddress, *static_cast<ReportState*>(state));
  WriteReportLine(FormatBacktraceLine(returnAddress, info));
}

}  // namespace

void WriteReport(std::uint16_t code, std::uintptr_t errorLocation, std::uintptr_t errorFrame) {
  ReportState state;
  WriteReportLine(FormatErrorHeader(code, errorLocation));
  WriteBacktraceLine(errorLocation, &state);
  const int limit =
      platform::IsCharacterDevice(StdOut.handle) ? kFrameLimitOnCharacterDevice : kFrameLimit;
  // Every frame of interest lies above this function's own; on the main
  // thread none lies beyond main's.
  const StackRange stack =
      ThreadFrames(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)),
                   platform::CurrentStackTop(), platform::MainCallerStack());
  WalkFrames(errorFrame, stack, limit, WriteBacktraceLine, &state);
  EndLine(StdOut);
}
