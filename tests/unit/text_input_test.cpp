// How much of the input one ReadLine consumes, and what a failed read leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/text_channel.h"
#include "tests/unit/fake_platform.h"

namespace {

// One ReadLine call over scripted reads, with the input and the pending code it must leave behind.
struct ReadCase {
  const char* name;
  std::vector<fake::ReadOutcome> reads;
  std::string left;  // what a second reader would still get
  std::uint16_t code;
};

// The bytes not consumed: the rest of the buffer and the reads not yet made.
std::string Unconsumed(const TextRec& channel) {
  std::string rest(channel.buffer + channel.position, channel.end - channel.position);
  // Failed reads in these cases carry no bytes, so they add nothing here.
  for (const fake::ReadOutcome& read : fake::DeviceFor(fake::kInput).readScript) rest += read.bytes;
  return rest;
}

TEST(TextInput, ReadLineConsumesOneLine) {
  // Longer than the 256-byte buffer: with its line end and "rest" the input is 306 bytes, so the
  // line end arrives with a later refill.
  const std::string longLine(300, 'z');
  // CR, LF and CR LF each end one line, so after a CR the next byte has to be seen, even if that
  // takes another read. Ctrl-Z ends the line but is not consumed. The literals are split after
  // \x1a because a hex escape would otherwise swallow the letters a, b and c as further digits.
  const std::vector<ReadCase> cases = {
      {"three letters and CR LF", {{"abc\r\n"}}, "", 0},
      {"LF alone ends the line", {{"abc\nnext\n"}}, "next\n", 0},
      {"CR LF, then more", {{"abc\r\nnext\r\n"}}, "next\r\n", 0},
      {"a lone CR ends the line", {{"ab\rcd\n"}}, "cd\n", 0},
      {"an empty line", {{"\r\nabc"}}, "abc", 0},
      {"Ctrl-Z first is left where it is",
       {{"\x1a"
         "abc\n"}},
       "\x1a"
       "abc\n",
       0},
      {"Ctrl-Z inside a line ends it unconsumed",
       {{"ab\x1a"
         "cd\n"}},
       "\x1a"
       "cd\n",
       0},
      {"end of input at once", {}, "", 0},
      {"a line cut by the end of input", {{"abc"}}, "", 0},
      {"a line longer than the buffer, over several reads", {{longLine + "\r\nrest"}}, "rest", 0},
      {"CR at the end of one read, LF in the next", {{"abc\r"}, {"\nrest"}}, "rest", 0},
      {"CR at the end of one read, then end of input", {{"abc\r"}}, "", 0},
      {"a broken pipe is the end of input", {{.fail = true, .error = 109}}, "", 0},
      {"a failed read leaves the mapped code", {{.fail = true, .error = 5}}, "", 5},
      {"a failed refill in mid-line", {{"abc"}, {.fail = true, .error = 21}}, "", 152},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A code left by one case would keep the next ReadLine from reading at all.
    fake::Reset();
    fake::DeviceFor(fake::kInput).readScript.assign(c.reads.begin(), c.reads.end());
    TextRec channel{};
    OpenTextChannel(channel, fake::kInput, ChannelMode::Input);
    ReadLine(channel);
    EXPECT_EQ(InOutRes.load(), c.code);
    EXPECT_EQ(Unconsumed(channel), c.left);
  }
}

TEST(TextInput, ReadLineOnAChannelNotOpenForInputLeavesItsCode) {
  fake::Reset();
  TextRec channel{};
  OpenTextChannel(channel, fake::kOutput, ChannelMode::Output);
  ReadLine(channel);
  // Taking the code out matters: still pending, it would stop the second ReadLine before that one
  // could leave its own.
  EXPECT_EQ(InOutRes.exchange(0), kChannelNotOpenForInput);
  OpenTextChannel(channel, fake::kInput, ChannelMode::Closed);
  ReadLine(channel);
  EXPECT_EQ(InOutRes.load(), kChannelNotOpen);
}

TEST(TextInput, ReadLineWithACodePendingReadsNothing) {
  fake::Reset();
  fake::DeviceFor(fake::kInput).readScript = {{"abc\n"}};
  TextRec channel{};
  OpenTextChannel(channel, fake::kInput, ChannelMode::Input);
  InOutRes.store(101);
  ReadLine(channel);
  // A read would have taken all four bytes and removed the entry, so its presence proves that the
  // device was not asked.
  EXPECT_EQ(fake::DeviceFor(fake::kInput).readScript.size(), 1u);
  EXPECT_EQ(InOutRes.load(), 101);
}

}  // namespace
