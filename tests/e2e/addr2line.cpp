/*
 * Turns the return addresses of a report into source places by running addr2line once through the
 * shell and parsing its text. LookUpCalls builds the command from quoted paths, Run collects the
 * output and PlaceOf splits each location. The program, tool and source tree paths all come from
 * g_program.
 */
#include "tests/e2e/addr2line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/e2e/program_run.h"

namespace {

std::string Quoted(const std::string& word) {
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so each one closes the string, adds an
  // escaped quote and reopens it: a'b becomes 'a'\''b'.
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  // A failing command loses even its partial output, so the caller sees the same empty string as
  // when popen fails.
  if (pclose(pipe) != 0) output.clear();
  return output;
}

// "file:line", or "file:line (discriminator N)", or "??:0" / "file:?".
SourcePlace PlaceOf(const std::string& routine, std::string where) {
  const std::size_t note = where.find(" (");
  if (note != std::string::npos) where.resize(note);
  // The last colon is the one before the line number, as the path may hold others: "C:/a.cpp:12"
  // gives "C:/a.cpp" and 12. For "file:?" atoi yields 0.
  const std::size_t colon = where.rfind(':');
  SourcePlace place{routine, where.substr(0, colon), 0};
  if (place.file == "??") place.file.clear();
  if (colon != std::string::npos) place.line = std::atoi(where.c_str() + colon + 1);
  return place;
}

}  // namespace

bool ReportAddressesAreTheFiles() {
  std::ifstream in(g_program.program, std::ios::binary);
  unsigned char header[18] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  constexpr unsigned char kElf[] = {0x7f, 'E', 'L', 'F'};
  const bool elf = in && std::equal(kElf, kElf + sizeof kElf, header);
  const unsigned type = header[16] | header[17] << 8;  // e_type, little-endian
  constexpr unsigned kPositionIndependent = 3;         // ET_DYN
  return !elf || type != kPositionIndependent;
}

std::optional<std::vector<SourcePlace>> LookUpCalls(const std::vector<std::string>& returnPoints,
                                                    std::string& why) {
  // -a heads each address's lines with the address itself; -i adds a line
  // pair for each inlined call, the outermost last.
  std::string command = Quoted(g_program.addr2line) + " -f -i -a -e " + Quoted(g_program.program);
  for (const std::string& address : returnPoints) {
    char call[32];
    // A return point may already belong to the next statement; one byte less lies within the call,
    // so 401005 is asked as 0x401004.
    std::snprintf(call, sizeof call, " 0x%llx", std::stoull(address, nullptr, 16) - 1);
    command += call;
  }
  const std::string output = Run(command + " 2>/dev/null");
  std::vector<SourcePlace> places;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(output.substr(at, end - at));
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("0x", 0) == 0) {
      places.push_back({});
    } else if (!places.empty() && i + 1 < lines.size()) {
      // Each further pair for the same address overwrites the one before, which leaves the
      // outermost call.
      places.back() = PlaceOf(lines[i], lines[i + 1]);
      ++i;
    }
  }
  if (places.size() != returnPoints.size()) {
    why = "addr2line (" + g_program.addr2line + ") gave " + std::to_string(places.size()) +
          " places for " + std::to_string(returnPoints.size()) + " addresses:\n" + output;
    return std::nullopt;
  }
  return places;
}

bool InSourceTree(const std::string& file) {
  const std::filesystem::path path(file);
  if (!path.has_parent_path()) return false;
  // Only the last folder and the name count: /x/demo/main.cpp is sought as demo/main.cpp under
  // sourceDir.
  const std::filesystem::path inTree = path.parent_path().filename() / path.filename();
  return std::filesystem::is_regular_file(std::filesystem::path(g_program.sourceDir) / inTree);
}
