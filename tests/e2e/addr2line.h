// A second reader of the program's debug information: the toolchain's own
// addr2line, run on the program file, to hold each line of a report against.
#pragma once

#include <optional>
#include <string>
#include <vector>

/// What addr2line reads at one code address: the routine and the source
/// place of the outermost call there (an inlined helper's caller, as far out
/// as it goes). `file` is empty where nothing is known.
struct SourcePlace {
  std::string routine;
  std::string file;
  int line = 0;
};

/// False for a position-independent Linux program (the sanitizer builds):
/// it is loaded at an address chosen at each run, which the report does not
/// show, so its addresses are not the file's.
bool ReportAddressesAreTheFiles();

/// Looks up the byte before each of the report's return points (hexadecimal,
/// as the report writes them), where the call that made it lies, all in one
/// run of addr2line. Nothing when addr2line did not answer for each; `why`
/// then says why.
std::optional<std::vector<SourcePlace>> LookUpCalls(const std::vector<std::string>& returnPoints,
                                                    std::string& why);

/// True when `file`, as the debug information names it, is one of this
/// source tree's files: its folder and name are those of a file in the tree,
/// wherever the build's prefix map put the tree.
bool InSourceTree(const std::string& file);
