// Writing to an output channel: appending, pushing out, line ends.
#include <algorithm>
#include <cstring>

#include "console/text_channel.h"

namespace {

bool IsUnicodeCodePage(std::uint32_t codePage) {
  switch (codePage) {
    case 1200:
    case 1201:
    case 12000:
    case 12001:
    case 65000:
    case 65001:
      return true;
    default:
      return false;
  }
}

// Hands the waiting bytes to the system in one write. They are dropped
// whether or not it succeeds; a failed or short write leaves 101.
void PushOut(TextRec& channel) {
  const std::uint32_t size = channel.position;
  if (size == 0) return;
  const platform::Transfer result = platform::WriteBytes(channel.handle, channel.buffer, size);
  channel.position = 0;
  if (!result.ok) {
    InOutRes.store(kWriteFailed);
  } else if (result.count < size) {
    // A console with a Unicode code page counts characters, not bytes, so a
    // short count there is complete.
    const bool countsCharacters =
        platform::IsConsole(channel.handle) && IsUnicodeCodePage(platform::ConsoleOutputCodePage());
    if (!countsCharacters) InOutRes.store(kWriteFailed);
  }
}

// A buffer that is exactly full stays until a further byte arrives. A failed
// push inside an append does not stop the rest of the append.
void Append(TextRec& channel, const char* bytes, std::uint32_t size) {
  while (size > kTextBufferSize - channel.position) {
    const std::uint32_t piece = kTextBufferSize - channel.position;
    std::memcpy(channel.buffer + channel.position, bytes, piece);
    channel.position = kTextBufferSize;
    PushOut(channel);
    bytes += piece;
    size -= piece;
  }
  std::memcpy(channel.buffer + channel.position, bytes, size);
  channel.position += size;
}

// The code for using a channel that is not open for output, or 0.
std::uint16_t OutputModeError(const TextRec& channel) {
  switch (channel.mode) {
    case ChannelMode::Output:
      return 0;
    case ChannelMode::Input:
      return kChannelNotOpenForOutput;
    case ChannelMode::Closed:
      break;
  }
  return kChannelNotOpen;
}

// Tests InOutRes and the mode; true when the operation may go ahead.
bool ReadyForOutput(const TextRec& channel) {
  if (InOutRes.load(std::memory_order_relaxed) != 0) return false;
  const std::uint16_t error = OutputModeError(channel);
  if (error != 0) InOutRes.store(error);
  return error == 0;
}

}  // namespace

void WriteText(TextRec& channel, std::string_view text) {
  if (!ReadyForOutput(channel)) return;
  Append(channel, text.data(), static_cast<std::uint32_t>(text.size()));
}

void EndLine(TextRec& channel) {
  if (!ReadyForOutput(channel)) return;
  Append(channel, channel.lineEnd, sizeof channel.lineEnd);
  if (channel.pushAtEnd) PushOut(channel);
}

void EndWrite(TextRec& channel) {
  if (channel.pushAtEnd) PushOut(channel);
}

void Flush(TextRec& channel) {
  if (!ReadyForOutput(channel)) return;
  PushOut(channel);
}
