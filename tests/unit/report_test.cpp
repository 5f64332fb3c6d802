// The run-time error report: its lines byte for byte, the walk's limits on
// each kind of device, and what a failing device still gets.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/report.h"
#include "console/report_format.h"
#include "console/text_channel.h"
#include "tests/unit/fake_platform.h"
#include "tests/unit/fake_stack.h"

namespace {

// Pads to two digits for each byte of a pointer-sized value, so the expected lines fit the build's
// pointer width: with 8-byte pointers 0x1A becomes 14 zeros and "1A".
std::string Hex(std::uintptr_t value) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%0*llX", static_cast<int>(2 * sizeof value),
                static_cast<unsigned long long>(value));
  return digits;
}

// The address keeps its full width even when it is 0, while the code is printed without padding.
TEST(ReportFormat, HeaderGivesCodeAndLocation) {
  EXPECT_EQ(FormatErrorHeader(101, 0x4038FB).View(), "Runtime error 101 at $" + Hex(0x4038FB));
  EXPECT_EQ(FormatErrorHeader(5, 0).View(), "Runtime error 5 at $" + Hex(0));
  EXPECT_EQ(FormatErrorHeader(65535, 0xABCDEF).View(), "Runtime error 65535 at $" + Hex(0xABCDEF));
  EXPECT_EQ(Hex(0x1A).size(), 2 * sizeof(void*));
}

TEST(ReportFormat, BacktraceLineShowsWhatIsKnown) {
  const struct {
    LineInfo info;
    std::string tail;
  } cases[] = {
      {{"VLAKNOA", "/src/demo/vlakno_a.cpp", 12}, "  VLAKNOA,  line 12 of vlakno_a.cpp"},
      {{"main", "main.cpp", 9}, "  main,  line 9 of main.cpp"},
      {{"main", "C:\\src\\main.cpp", 9}, "  main,  line 9 of main.cpp"},
      {{"main", "main.cpp", 0}, "  main,  of main.cpp"},
      {{nullptr, "dir/main.cpp", 30}, " line 30 of main.cpp"},
      {{"VLAKNOB", nullptr, 30}, "  VLAKNOB"},
      {{nullptr, nullptr, 0}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatBacktraceLine(0x401F40, c.info).View(), "  $" + Hex(0x401F40) + c.tail);
  }
}

TEST(ReportFormat, OverlongNamesAreCutNotOverrun) {
  // Either name alone is meant to overflow the line, so the size has to stop exactly at the
  // capacity.
  const std::string name(1000, 'n');
  const ReportLine line = FormatBacktraceLine(1, {name.c_str(), name.c_str(), 1});
  EXPECT_EQ(line.size, ReportLine::kCapacity);
}

class Report : public testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    // Entries sit one below the printed addresses because the report looks up address - 1 and the
    // fake matches exactly. A return address is the byte after the call, which may already belong
    // to the next source line. Frame 1 looks up 0x1000, finds no entry and so stays bare.
    fake::lineEntries = {
        {kLocation - 1, {"VLAKNOB", "/work/demo/vlakno_b.cpp", 8}},
        {FakeStack<1>::kReturnBase - 1, {"main", "/work/demo/main.cpp", 21}},
    };
  }

  void OpenStdOut(bool characterDevice) {
    // The flag has to be set before the channel is opened, since opening settles whether each line
    // is pushed at its end.
    fake::DeviceFor(fake::kOutput).characterDevice = characterDevice;
    OpenTextChannel(StdOut, fake::kOutput, ChannelMode::Output);
  }

  // The report as a test sees it after the process end's flush.
  std::string Written() {
    Flush(StdOut);
    return fake::DeviceFor(fake::kOutput).written;
  }

  static constexpr std::uintptr_t kLocation = 0x4039BD;
};

TEST_F(Report, NamesWhatItKnowsAndShowsTheRestBare) {
  OpenStdOut(true);
  FakeStack<3> stack;
  fake::stackTop = stack.Top();
  WriteReport(101, kLocation, stack.Frame(0));
  const std::string loc = Hex(kLocation);
  EXPECT_EQ(Written(), "Runtime error 101 at $" + loc + "\r\n" +  //
                           "  $" + loc + "  VLAKNOB,  line 8 of vlakno_b.cpp\r\n" + "  $" +
                           Hex(0x1000) + "  main,  line 21 of main.cpp\r\n" +  //
                           "  $" + Hex(0x1001) + "\r\n" +                      //
                           "  $" + Hex(0x1002) + "\r\n" +                      //
                           "\r\n");
  // The header, the location, three frames and the closing empty line make six.
  EXPECT_EQ(fake::DeviceFor(fake::kOutput).writeSizes.size(), 6u) << "one write a line";
}

// On the main thread the platform says where the start-up called main:
// frame 1 is main's, which returns into the start-up, and frame 2, at that
// stack pointer, the start-up's own. The walk ends after the start-up's line.
TEST_F(Report, OnTheMainThreadEndsWithTheStartUp) {
  OpenStdOut(false);
  FakeStack<4> stack;
  fake::stackTop = stack.Top();
  // Frames 0 and 1 lie below this address, so the walk shows 0x1000 and 0x1001 although the chain
  // goes on to frame 3.
  fake::mainCallerStack = stack.Frame(2);
  WriteReport(152, kLocation, stack.Frame(0));
  const std::string loc = Hex(kLocation);
  EXPECT_EQ(Written(), "Runtime error 152 at $" + loc + "\r\n" +                       //
                           "  $" + loc + "  VLAKNOB,  line 8 of vlakno_b.cpp\r\n" +    //
                           "  $" + Hex(0x1000) + "  main,  line 21 of main.cpp\r\n" +  //
                           "  $" + Hex(0x1001) + "\r\n" +                              //
                           "\r\n");
}

TEST_F(Report, WalksNineFramesToATerminalAnd257ElsewhereAtMost) {
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "file");
    // Without this the second pass would also count the first pass's lines. The fixture's line
    // entries go too, which is harmless here: just line ends are counted.
    fake::Reset();
    OpenStdOut(terminal);
    // More frames than the larger limit shows, so the limit ends the walk and not the end of the
    // chain.
    FakeStack<300> stack;
    fake::stackTop = stack.Top();
    WriteReport(101, kLocation, stack.Frame(0));
    const std::string text = Written();
    std::size_t lines = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos;
         at = text.find("\r\n", at + 2)) {
      ++lines;
    }
    // The 3 are the header, the location line and the closing empty line; the rest are frames.
    EXPECT_EQ(lines, 3 + (terminal ? 9u : 257u));
  }
}

TEST_F(Report, ALineThatFailedIsTriedOnceMoreBareThenNothingNeedsLookingUp) {
  OpenStdOut(true);
  FakeStack<3> stack;
  fake::stackTop = stack.Top();
  // The single failure hits the header, whose bytes are dropped. The location line is the second
  // attempt and gets through, so the expected text starts there, and its name is left out although
  // an entry for it exists.
  fake::DeviceFor(fake::kOutput).writeScript = {{.fail = true, .error = 5}};
  WriteReport(101, kLocation, stack.Frame(0));
  EXPECT_EQ(Written(), "  $" + Hex(kLocation) + "\r\n" +  //
                           "  $" + Hex(0x1000) + "\r\n" + "  $" + Hex(0x1001) + "\r\n" + "  $" +
                           Hex(0x1002) + "\r\n" + "\r\n");
  EXPECT_EQ(fake::lookups, 0) << "the pending code ended the lookups before they began";
}

TEST_F(Report, ADeviceThatKeepsFailingGetsTwoAttemptsInAll) {
  OpenStdOut(true);
  FakeStack<3> stack;
  fake::stackTop = stack.Top();
  // The header takes the first failure and the location line the second. A third write would
  // succeed, so a count of 2 shows that none was tried, neither by the rest of the report nor by
  // the Flush below, which does nothing while a code is pending.
  fake::DeviceFor(fake::kOutput).writeScript = {{.fail = true, .error = 5},
                                                {.fail = true, .error = 5}};
  WriteReport(101, kLocation, stack.Frame(0));
  Flush(StdOut);
  EXPECT_EQ(fake::DeviceFor(fake::kOutput).writeSizes.size(), 2u);
  EXPECT_EQ(InOutRes.load(), kWriteFailed);
}

TEST_F(Report, WithoutDebugInformationEveryLineIsBare) {
  OpenStdOut(false);
  fake::lineInfoAvailable = false;
  FakeStack<2> stack;
  fake::stackTop = stack.Top();
  WriteReport(152, kLocation, stack.Frame(0));
  EXPECT_EQ(Written(), "Runtime error 152 at $" + Hex(kLocation) + "\r\n" + "  $" + Hex(kLocation) +
                           "\r\n" + "  $" + Hex(0x1000) + "\r\n" + "  $" + Hex(0x1001) + "\r\n" +
                           "\r\n");
  // The fake counts a lookup before it answers Unavailable, so the 1 is the location line's; the
  // two frames asked for none.
  EXPECT_EQ(fake::lookups, 1) << "a lookup that cannot read the information is not repeated";
}

}  // namespace
