// Reading a line from an input channel.
#include "console/text_channel.h"

namespace {

constexpr char kCtrlZ = 26;

// One read of up to a buffer's worth. A pipe whose writer has gone counts as
// the end of input; any other failure leaves its mapped code.
void Refill(TextRec& channel) {
  const platform::Transfer result =
      platform::ReadBytes(channel.handle, channel.buffer, kTextBufferSize);
  channel.end = result.ok ? result.count : 0;
  channel.position = 0;
  if (!result.ok && result.error != platform::BrokenPipeError()) {
    InOutRes.store(MapOsError(result.error));
  }
}

// True when no byte is left, after one refill if the buffer was used up.
bool AtEndAfterRefill(TextRec& channel) {
  if (channel.position == channel.end) Refill(channel);
  return channel.position == channel.end;
}

bool NextIsEndOfInputMark(const TextRec& channel) {
  return CtrlZMarksEOF && channel.buffer[channel.position] == kCtrlZ;
}

void DiscardLine(TextRec& channel) {
  if (AtEndAfterRefill(channel) || NextIsEndOfInputMark(channel)) return;
  for (;;) {
    const char taken = channel.buffer[channel.position++];
    if (taken == '\n') return;
    if (AtEndAfterRefill(channel) || NextIsEndOfInputMark(channel)) return;
    if (taken == '\r') {
      if (channel.buffer[channel.position] == '\n') ++channel.position;
      return;
    }
  }
}

}  // namespace

void ReadLine(TextRec& channel) {
  if (InOutRes.load(std::memory_order_relaxed) != 0) return;
  switch (channel.mode) {
    case ChannelMode::Input:
      DiscardLine(channel);
      return;
    case ChannelMode::Output:
      InOutRes.store(kChannelNotOpenForInput);
      return;
    case ChannelMode::Closed:
      InOutRes.store(kChannelNotOpen);
      return;
  }
}
