// When text leaves an output channel, in which pieces, and which code a
// failed, short or misdirected write leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/text_channel.h"
#include "tests/unit/fake_platform.h"

namespace {

// Prompt ends a write without a line end; Line adds CR LF.
enum class Op { Text, Line, Prompt, Flush };

// One operation on a channel; the text is used by Op::Text alone.
struct Step {
  Op op;
  std::string text = {};
};

Step Text(std::string text) {
  return {Op::Text, std::move(text)};
}
// Different fill characters let a test tell which append the surviving bytes came from.
Step Text(std::size_t size, char fill = 'x') {
  return {Op::Text, std::string(size, fill)};
}
const Step kLineEnd{Op::Line};
const Step kEndWrite{Op::Prompt};
const Step kFlush{Op::Flush};

// Runs the steps in order without looking at InOutRes in between, so a code left by one step is
// still pending for the next.
void Apply(TextRec& channel, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    switch (step.op) {
      case Op::Text:
        WriteText(channel, step.text);
        break;
      case Op::Line:
        EndLine(channel);
        break;
      case Op::Prompt:
        EndWrite(channel);
        break;
      case Op::Flush:
        Flush(channel);
        break;
    }
  }
}

class TextOutput : public testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }

  // The device kind is set before opening because the channel's pushAtEnd is settled there.
  TextRec Open(bool characterDevice) {
    fake::DeviceFor(fake::kOutput).characterDevice = characterDevice;
    TextRec channel{};
    OpenTextChannel(channel, fake::kOutput, ChannelMode::Output);
    return channel;
  }

  fake::Device& device() { return fake::DeviceFor(fake::kOutput); }
};

// Steps on a fresh channel, the sizes of the device writes they must cause, in order, and what
// stays buffered.
struct PieceCase {
  const char* name;
  bool characterDevice;
  std::vector<Step> steps;
  std::vector<std::uint32_t> writes;
  std::uint32_t waiting;  // bytes still in the buffer at the end
};

TEST_F(TextOutput, LeavesInThePiecesOfItsDevice) {
  // A terminal line of 8 letters leaves as 10 bytes with its CR LF. A file channel pushes when a
  // byte finds the 256-byte buffer full: 250 + 2 leaves room for 4 of the next 8 letters, 256
  // bytes go out, and the other 4 with their CR LF make the 6 waiting. Likewise 600 is 256 + 256 +
  // 88.
  const std::vector<PieceCase> cases = {
      {"terminal: every line leaves in one write with its line end",
       true,
       {Text("Vlakno 1"), kLineEnd, Text("Vlakno 2"), kLineEnd},
       {10, 10},
       0},
      {"terminal: a prompt leaves at once, with no line end",
       true,
       {Text("prompt ..."), kEndWrite},
       {10},
       0},
      {"terminal: text alone waits for its line end", true, {Text("Vlakno 1")}, {}, 8},
      {"file: nothing leaves while the buffer has room",
       false,
       {Text(66), kLineEnd, Text(8), kLineEnd, Text(8), kEndWrite},
       {},
       86},
      {"file: a buffer that is exactly full waits for a further byte",
       false,
       {Text(254), kLineEnd},
       {},
       256},
      {"file: the byte after a full buffer pushes exactly 256",
       false,
       {Text(254), kLineEnd, Text(1)},
       {256},
       1},
      {"file: a line may be split between two pieces",
       false,
       {Text(250), kLineEnd, Text(8), kLineEnd},
       {256},
       6},
      {"file: one long text leaves in whole pieces", false, {Text(600)}, {256, 256}, 88},
      {"file: the flush at the end takes the rest", false, {Text(600), kFlush}, {256, 256, 88}, 0},
      {"file: a flush with nothing waiting writes nothing", false, {kFlush}, {}, 0},
  };
  for (const PieceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the write log and any pending code, so each case is judged on its own writes.
    fake::Reset();
    TextRec channel = Open(c.characterDevice);
    Apply(channel, c.steps);
    EXPECT_EQ(device().writeSizes, c.writes);
    EXPECT_EQ(channel.position, c.waiting);
    EXPECT_EQ(InOutRes.load(), 0);
  }
}

TEST_F(TextOutput, WritesTheTextAndCrLfByteForByte) {
  TextRec channel = Open(false);
  // The text is 10 + 252 + 3 = 265 bytes, so the first push of 256 cuts the second line four
  // letters before its end and the flush sends the last 9. The device must still see one unbroken
  // text.
  Apply(channel, {Text("Vlakno 1"), kLineEnd, Text(250, 'y'), kLineEnd, Text("end"), kFlush});
  EXPECT_EQ(device().written, "Vlakno 1\r\n" + std::string(250, 'y') + "\r\nend");
}

TEST_F(TextOutput, FailedPushDropsItsBytesAndLeaves101) {
  TextRec channel = Open(true);
  device().writeScript = {{.fail = true, .error = 5}};
  Apply(channel, {Text("Vlakno 1"), kLineEnd});
  EXPECT_EQ(InOutRes.load(), kWriteFailed);
  // The bytes are dropped, not kept for another try, so a later push cannot send this line after
  // all.
  EXPECT_EQ(channel.position, 0u);
  EXPECT_EQ(device().written, "");
}

TEST_F(TextOutput, PendingCodeStopsEveryOperationButEndWrite) {
  TextRec channel = Open(true);
  // Even on a terminal, text waits for an end of line or of the write, so these bytes are still
  // buffered when the code is set.
  Apply(channel, {Text("waiting")});
  InOutRes.store(7);
  Apply(channel, {Text("lost"), kLineEnd, kFlush});
  // This 7 is the length of "waiting"; that it equals the code stored above is a coincidence.
  EXPECT_EQ(channel.position, 7u) << "only the text from before the code is waiting";
  EXPECT_TRUE(device().writeSizes.empty());
  // EndWrite pushes in spite of the pending code and leaves that code as it was.
  Apply(channel, {kEndWrite});
  EXPECT_EQ(device().written, "waiting");
  EXPECT_EQ(InOutRes.load(), 7) << "the code stays until a check takes it";
}

TEST_F(TextOutput, FailedPushInsideAnAppendKeepsTheRestOfIt) {
  TextRec channel = Open(false);
  device().writeScript = {{.fail = true, .error = 28}};
  // The buffer fills with 200 a's and 56 b's; that push fails and its 256 bytes are lost. The
  // append carries on regardless, so the other 44 b's are buffered.
  Apply(channel, {Text(200, 'a'), Text(100, 'b')});
  EXPECT_EQ(InOutRes.load(), kWriteFailed);
  EXPECT_EQ(device().writeSizes, (std::vector<std::uint32_t>{256}));
  EXPECT_EQ(std::string(channel.buffer, channel.position), std::string(44, 'b'));
}

struct ShortWriteCase {
  const char* name;
  bool console;
  std::uint32_t codePage;
  std::uint16_t code;
};

TEST_F(TextOutput, ShortWriteCountsAsFailureExceptOnAUnicodeConsole) {
  // A short write is accepted when both conditions hold: the device is a console and its output
  // code page is one of the Unicode ones listed. The second row has the code page without the
  // console, the third the console without the code page.
  const std::vector<ShortWriteCase> cases = {
      {"file", false, 0, kWriteFailed},
      {"file, even with a Unicode code page set", false, 65001, kWriteFailed},
      {"console with a single-byte code page", true, 852, kWriteFailed},
      {"console, UTF-8", true, 65001, 0},
      {"console, UTF-7", true, 65000, 0},
      {"console, UTF-16", true, 1200, 0},
      {"console, UTF-16 big-endian", true, 1201, 0},
      {"console, UTF-32", true, 12000, 0},
      {"console, UTF-32 big-endian", true, 12001, 0},
  };
  for (const ShortWriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    TextRec channel = Open(true);
    // Console and code page are set after opening, so the outcome rests on what they are when the
    // write is made.
    device().console = c.console;
    fake::consoleCodePage = c.codePage;
    // The device takes 4 of the 10 bytes and reports success, so a failure code can come just from
    // comparing the counts.
    device().writeScript = {{.accept = 4}};
    Apply(channel, {Text("Vlakno 1"), kLineEnd});
    EXPECT_EQ(InOutRes.load(), c.code);
    // The 6 bytes not taken are not kept for another try, whichever way the write is judged.
    EXPECT_EQ(channel.position, 0u);
  }
}

struct WrongModeCase {
  const char* name;
  ChannelMode mode;
  Step step;
  std::uint16_t code;
};

// An input channel and a closed one leave different codes, and EndWrite on an input channel leaves
// none.
TEST_F(TextOutput, OperationsOnAChannelNotOpenForOutputLeaveTheirCodes) {
  const std::vector<WrongModeCase> cases = {
      {"text on input", ChannelMode::Input, Text("x"), kChannelNotOpenForOutput},
      {"line end on input", ChannelMode::Input, kLineEnd, kChannelNotOpenForOutput},
      {"flush on input", ChannelMode::Input, kFlush, kChannelNotOpenForOutput},
      {"text on closed", ChannelMode::Closed, Text("x"), kChannelNotOpen},
      {"line end on closed", ChannelMode::Closed, kLineEnd, kChannelNotOpen},
      {"flush on closed", ChannelMode::Closed, kFlush, kChannelNotOpen},
      {"end of a prompt on input does nothing", ChannelMode::Input, kEndWrite, 0},
  };
  for (const WrongModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    TextRec channel{};
    // The output handle is used in every mode, so a stray write would show up in the device
    // checked below.
    OpenTextChannel(channel, fake::kOutput, c.mode);
    Apply(channel, {c.step});
    EXPECT_EQ(InOutRes.load(), c.code);
    EXPECT_TRUE(device().writeSizes.empty());
  }
}

TEST_F(TextOutput, OpeningTheConsoleChannelsAsksEachHandleForItsKind) {
  fake::DeviceFor(fake::kOutput).characterDevice = true;
  // A leftover code that opening the channels must clear.
  InOutRes.store(9);
  OpenConsoleChannels();
  EXPECT_EQ(InOutRes.load(), 0);
  EXPECT_EQ(Input.mode, ChannelMode::Input);
  EXPECT_EQ(Output.mode, ChannelMode::Output);
  EXPECT_EQ(StdOut.mode, ChannelMode::Output);
  EXPECT_EQ(Output.handle, fake::kOutput);
  EXPECT_EQ(StdOut.handle, fake::kOutput);
  EXPECT_EQ(ErrOutput.handle, fake::kError);
  EXPECT_EQ(StdErr.handle, fake::kError);
  // Just the output device was made a character device, so both channels on it push at line ends
  // and the one on the error handle does not.
  EXPECT_TRUE(Output.pushAtEnd);
  EXPECT_TRUE(StdOut.pushAtEnd);
  EXPECT_FALSE(ErrOutput.pushAtEnd);
  EXPECT_FALSE(Input.pushAtEnd);
}

}  // namespace
