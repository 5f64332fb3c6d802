// The process's channels and their opening during start-up.
#include "console/text_channel.h"

// Defines the pending code and the channel records and binds the records to the standard handles.
// Output and StdOut share one handle but not one buffer, so their text meets in the order of
// pushes, not of writes.
std::atomic<std::uint16_t> InOutRes{0};

TextRec Input;
TextRec Output;
TextRec ErrOutput;
TextRec StdOut;
TextRec StdErr;

void OpenTextChannel(TextRec& channel, platform::Handle handle, ChannelMode mode) {
  channel.handle = handle;
  channel.mode = mode;
  channel.pushAtEnd = mode == ChannelMode::Output && platform::IsCharacterDevice(handle);
  channel.position = 0;
  channel.end = 0;
  channel.lineEnd[0] = '\r';
  channel.lineEnd[1] = '\n';
}

void OpenConsoleChannels() {
  const platform::StandardHandles handles = platform::GetStandardHandles();
  OpenTextChannel(Input, handles.input, ChannelMode::Input);
  OpenTextChannel(Output, handles.output, ChannelMode::Output);
  OpenTextChannel(ErrOutput, handles.error, ChannelMode::Output);
  OpenTextChannel(StdOut, handles.output, ChannelMode::Output);
  OpenTextChannel(StdErr, handles.error, ChannelMode::Output);
  // Comes last, so start-up leaves no code pending that would make the first operation do nothing.
  InOutRes.store(0);
}
