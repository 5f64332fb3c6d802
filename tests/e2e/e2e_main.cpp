// The end-to-end suite's entry: which program to run and how.
//
//   e2e_tests [gtest flags] [--program=PATH] [--emulator=COMMAND]
//             [--address-digits=N] [--no-line-info] [--addr2line=COMMAND]
//
// By default it runs the Linux program this build made. The same tests run
// the Windows program with --program=vlakna.exe --emulator=wine, and another
// processor's Linux program with --emulator=qemu-aarch64 (or another
// qemu-user emulator), each with its own toolchain's addr2line, which reads
// the program's addresses beside the report.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/e2e/program_run.h"

namespace {

Emulation EmulationOf(const std::string& command) {
  const std::string name = std::filesystem::path(command).filename().string();
  if (name.rfind("wine", 0) == 0) return Emulation::Wine;
  if (name.rfind("qemu", 0) == 0) return Emulation::Qemu;
  return Emulation::None;
}

// Says at the end how often Wine brought a run down itself.
class WineRetryNote : public testing::Environment {
 public:
  void TearDown() override {
    if (!UnderWine()) return;
    const RunTally tally = Tally();
    std::printf("Wine itself brought down %d of the %d runs made (each was made again).\n",
                tally.tornDown, tally.runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  g_program = {VLAKNA_PROGRAM,    {},   Emulation::None, VLAKNA_SOURCE_DIR,
               2 * sizeof(void*), true, VLAKNA_ADDR2LINE};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* flag) { return arg.substr(std::string(flag).size()); };
    if (arg.rfind("--program=", 0) == 0) {
      g_program.program = value("--program=");
    } else if (arg.rfind("--emulator=", 0) == 0) {
      g_program.emulator = {value("--emulator=")};
      g_program.emulation = EmulationOf(g_program.emulator.front());
    } else if (arg.rfind("--address-digits=", 0) == 0) {
      g_program.addressDigits = std::stoi(value("--address-digits="));
    } else if (arg.rfind("--addr2line=", 0) == 0) {
      g_program.addr2line = value("--addr2line=");
    } else if (arg == "--no-line-info") {
      g_program.lineInfo = false;
    } else {
      fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  testing::AddGlobalTestEnvironment(new WineRetryNote);
  return RUN_ALL_TESTS();
}
