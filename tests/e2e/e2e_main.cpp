// The end-to-end suite's entry: which program to run and how.
//
//   e2e_tests [gtest flags] [--program=PATH] [--emulator=COMMAND]
//             [--address-digits=N] [--no-line-info]
//
// By default it runs the Linux program this build made. The same tests run
// the Windows program with --program=vlakna.exe --emulator=wine.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/program_run.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  g_program = {VLAKNA_PROGRAM, {}, VLAKNA_SOURCE_DIR, 2 * sizeof(void*), true};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* flag) { return arg.substr(std::string(flag).size()); };
    if (arg.rfind("--program=", 0) == 0) {
      g_program.program = value("--program=");
    } else if (arg.rfind("--emulator=", 0) == 0) {
      g_program.emulator = {value("--emulator=")};
    } else if (arg.rfind("--address-digits=", 0) == 0) {
      g_program.addressDigits = std::stoi(value("--address-digits="));
    } else if (arg == "--no-line-info") {
      g_program.lineInfo = false;
    } else {
      fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
