// Reads strace's log of a traced run (strace -f -y -xx -s N -o LOG): one
// record per system call, with the file behind its first argument and the
// bytes of its buffer when strace showed them.
#pragma once

#include <string>
#include <vector>

struct SyscallRecord {
  int pid = 0;  // the thread that made the call
  std::string name;
  std::vector<std::string> args;  // as strace shows them; a descriptor without its file
  std::string path;               // the file behind the first argument (-y), if it is one
  std::string bytes;              // the second argument's bytes, as far as strace showed them
  long result = 0;
  std::string error;  // e.g. "EIO" when the call failed
  bool injected = false;
};

std::vector<SyscallRecord> ParseStraceLog(const std::string& log);

/// The calls named `name` whose first argument is descriptor `fd`.
std::vector<SyscallRecord> CallsOn(const std::vector<SyscallRecord>& calls, const std::string& name,
                                   int fd);

/// The calls named `name` on a descriptor of the file `path` (as strace
/// names it: a path, or e.g. "pipe:[1234]"), whatever its number.
std::vector<SyscallRecord> CallsOnFile(const std::vector<SyscallRecord>& calls,
                                       const std::string& name, const std::string& path);

/// The byte counts handed to these writes, in order.
std::vector<long> WriteSizes(const std::vector<SyscallRecord>& writes);
