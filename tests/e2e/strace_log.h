// Reads strace's log of a traced run (strace -f -s 0 -o LOG).
#pragma once

#include <string>
#include <vector>

struct SyscallRecord {
  int pid = 0;
  std::string name;
  std::vector<std::string> args;
  long result = 0;
  std::string error;  // e.g. "EIO" when the call failed
  bool injected = false;
};

std::vector<SyscallRecord> ParseStraceLog(const std::string& log);

/// The calls named `name` whose first argument is `fd`.
std::vector<SyscallRecord> CallsOn(const std::vector<SyscallRecord>& calls, const std::string& name,
                                   int fd);

/// The byte counts handed to write(fd, ...), in order.
std::vector<long> WriteSizes(const std::vector<SyscallRecord>& calls, int fd);
