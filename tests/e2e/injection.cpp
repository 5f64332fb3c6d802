/*
 * Finds in a traced run where the second thread is created, and turns the counts into strace
 * options that delay the creating thread from there on.
 */
#include "tests/e2e/injection.h"

ThreadCreation ThreadCreationCall() {
  const RunResult run =
      RunProgram({.out = Stdout::Null, .straceArgs = Trace("clone,clone3,rt_sigprocmask,write")});
  // The size stands for "none seen"; each match overwrites the one before, so the last creation
  // wins.
  std::size_t last = run.calls.size();
  for (std::size_t i = 0; i < run.calls.size(); ++i) {
    if (run.calls[i].name == "clone" || run.calls[i].name == "clone3") last = i;
  }
  if (last == run.calls.size()) return {};
  const SyscallRecord& creation = run.calls[last];
  ThreadCreation found{creation.name, 0, 0};
  for (std::size_t i = 0; i <= last; ++i) {
    // strace counts each thread's calls apart, so other threads' calls would shift the numbers.
    if (run.calls[i].pid != creation.pid) continue;
    found.call += run.calls[i].name == creation.name;
    found.maskChangesBefore += run.calls[i].name == "rt_sigprocmask";
    found.writesBefore += run.calls[i].name == "write";
  }
  return found;
}

std::vector<std::string> HoldMainThreadAfterThreadStart() {
  return HoldMainThreadAfterThreadStart(ThreadCreationCall());
}

std::vector<std::string> HoldMainThreadAfterThreadStart(const ThreadCreation& creation) {
  // With 3 mask changes before the creation this gives when=4+: the fourth and all later ones.
  return Inject("rt_sigprocmask",
                "delay_exit=300000:when=" + std::to_string(creation.maskChangesBefore + 1) + "+");
}
