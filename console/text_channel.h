// Buffered text channels over the standard handles.
//
// A channel is a plain record with a 256-byte buffer. Text leaves in one
// write per push: at every line end and prompt when the handle is a
// character device, otherwise only when the buffer must make room or the
// process ends. A failed operation leaves its code in InOutRes; while a code
// is pending, every operation that tests it does nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

enum class ChannelMode : std::uint8_t { Closed, Input, Output };

inline constexpr std::uint32_t kTextBufferSize = 256;

struct TextRec {
  platform::Handle handle;
  ChannelMode mode;
  /// Output only: push at every line end and prompt (a character device).
  bool pushAtEnd;
  /// Output: bytes waiting. Input: index of the next byte to consume.
  std::uint32_t position;
  /// Input only: number of valid bytes in the buffer.
  std::uint32_t end;
  char lineEnd[2];
  char buffer[kTextBufferSize];
};

/// Result codes a channel operation leaves in InOutRes.
inline constexpr std::uint16_t kWriteFailed = 101;
inline constexpr std::uint16_t kChannelNotOpen = 103;
inline constexpr std::uint16_t kChannelNotOpenForInput = 104;
inline constexpr std::uint16_t kChannelNotOpenForOutput = 105;

/// The byte that marks the end of input (Ctrl-Z), honoured by ReadLine.
inline constexpr bool CtrlZMarksEOF = true;

/// The pending result code of the whole process; 0 means none. Shared by all
/// channels and both threads: set by a failing operation, taken and reset by
/// the check after it.
extern std::atomic<std::uint16_t> InOutRes;

/// The five channels of the process, open until it ends.
extern TextRec Input;
extern TextRec Output;
extern TextRec ErrOutput;
extern TextRec StdOut;
extern TextRec StdErr;

/// Opens the five channels on the standard handles and clears InOutRes. Runs
/// once during start-up, before main.
void OpenConsoleChannels();

/// Opens one channel; an output channel on a character device pushes at
/// every line end.
void OpenTextChannel(TextRec& channel, platform::Handle handle, ChannelMode mode);

/// Appends text to an output channel.
void WriteText(TextRec& channel, std::string_view text);
/// Appends the line end, then pushes on a character device.
void EndLine(TextRec& channel);
/// Ends a prompt: pushes on a character device. Does not test InOutRes.
void EndWrite(TextRec& channel);
/// Consumes input up to and including the next line end, and discards it.
void ReadLine(TextRec& channel);
/// Pushes whatever waits in an output channel.
void Flush(TextRec& channel);

/// The result code for a failed read, from the system's error number.
std::uint16_t MapOsError(std::uint32_t osError);
