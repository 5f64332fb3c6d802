/*
 * Turns the text of an strace log into call records and picks records out of them. Each line loses
 * its thread id, is joined with its other half if strace split the call in two, and is then cut
 * into name, arguments, result and error. Lines that don't have the shape of a call are dropped
 * without notice. The filters and the size reader work on the finished records and rely on the
 * first argument having been reduced to a bare descriptor number.
 */
#include "tests/e2e/strace_log.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace {

// Cuts only at commas outside quotes and brackets, so 1</tmp/out>, "a,b", 3 gives three arguments.
// Empty text gives none.
std::vector<std::string> SplitArgs(const std::string& text) {
  std::vector<std::string> args;
  std::string current;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      current += c;
      // The escaped character is taken along with its backslash, so that \" does not end the
      // string.
      if (c == '\\' && i + 1 < text.size()) {
        current += text[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '{' || c == '[' || c == '(' || c == '<') ++depth;
    if (c == '}' || c == ']' || c == ')' || c == '>') --depth;
    if (c == ',' && depth == 0) {
      args.push_back(current);
      current.clear();
      if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
      continue;
    }
    current += c;
  }
  if (!current.empty()) args.push_back(current);
  return args;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes strace's escapes: every byte as \xNN under -xx, and the C escapes
// of a plain log.
std::string Unescape(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes += text[i];
      continue;
    }
    const char kind = text[++i];
    // Both digits must be present: \x41 becomes 4 * 16 + 1 = 65, the letter A. Otherwise the x is
    // kept as an ordinary character.
    if (kind == 'x' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      bytes += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
      continue;
    }
    switch (kind) {
      case 'n':
        bytes += '\n';
        break;
      case 'r':
        bytes += '\r';
        break;
      case 't':
        bytes += '\t';
        break;
      default:
        bytes += kind;
    }
  }
  return bytes;
}

// "3</tmp/out>" is descriptor 3 on /tmp/out: the number stays the argument.
void SplitDescriptor(std::string& arg, std::string& path) {
  const std::size_t open = arg.find('<');
  if (open == std::string::npos || open == 0 || arg.back() != '>') return;
  // Only digits may stand before the bracket, so AT_FDCWD</tmp> keeps its full text and leaves the
  // path empty.
  if (arg.find_first_not_of("0123456789") != open) return;
  path = Unescape(arg.substr(open + 1, arg.size() - open - 2));
  arg.resize(open);
}

// The bytes of a quoted string argument: "..." possibly followed by "..."
// where strace cut it short.
std::string QuotedBytes(const std::string& arg) {
  if (arg.size() < 2 || arg.front() != '"') return "";
  // The last quote is the closing one, which leaves out the dots after a shortened string: "ab"...
  // gives ab.
  const std::size_t close = arg.rfind('"');
  if (close == 0) return "";
  return Unescape(arg.substr(1, close - 1));
}

bool ParseCall(int pid, const std::string& call, SyscallRecord& record) {
  // name(arguments)   = result [ERROR (text)] [(INJECTED)]
  const std::size_t open = call.find('(');
  // Signal and exit notices lack the parenthesis or the spaced equals sign, and are rejected here.
  const std::size_t equals = call.rfind(" = ");
  if (open == std::string::npos || equals == std::string::npos || equals < open) return false;
  // Steps back over the spaces strace pads with before the equals sign, to the parenthesis that
  // closes the arguments.
  const std::size_t close = call.find_last_not_of(' ', equals);
  if (close == std::string::npos || call[close] != ')' || close < open) return false;
  record.pid = pid;
  record.name = call.substr(0, open);
  record.args = SplitArgs(call.substr(open + 1, close - open - 1));
  if (!record.args.empty()) SplitDescriptor(record.args[0], record.path);
  if (record.args.size() > 1) record.bytes = QuotedBytes(record.args[1]);
  std::istringstream rest(call.substr(equals + 3));
  std::string result;
  rest >> result;
  // Base 0 accepts decimal results as well as addresses such as 0x7f00, and reading stops at the
  // first character that is no digit.
  record.result = std::strtol(result.c_str(), nullptr, 0);
  if (record.result == -1) rest >> record.error;
  record.injected = call.find("(INJECTED)") != std::string::npos;
  return true;
}

}  // namespace

std::vector<SyscallRecord> ParseStraceLog(const std::string& log) {
  std::vector<SyscallRecord> calls;
  // Keyed by thread, because other threads' lines may come between the two halves of a call.
  std::map<int, std::string> unfinished;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    int pid = 0;
    if (!(fields >> pid)) continue;
    std::string call;
    std::getline(fields >> std::ws, call);
    const std::size_t cut = call.find(" <unfinished ...>");
    if (cut != std::string::npos) {
      unfinished[pid] = call.substr(0, cut);
      continue;
    }
    if (call.rfind("<... ", 0) == 0) {
      const std::size_t resumed = call.find("resumed>");
      if (resumed == std::string::npos) continue;
      // Skips the 8 characters of "resumed>": write(1, "a", 1 and ) = 1 become one whole call. The
      // record takes its place in the list by when the call finished, not when it began.
      call = unfinished[pid] + call.substr(resumed + 8);
      unfinished.erase(pid);
    }
    SyscallRecord record;
    if (ParseCall(pid, call, record)) calls.push_back(record);
  }
  return calls;
}

std::vector<SyscallRecord> CallsOn(const std::vector<SyscallRecord>& calls, const std::string& name,
                                   int fd) {
  std::vector<SyscallRecord> found;
  for (const SyscallRecord& call : calls) {
    if (call.name == name && !call.args.empty() && call.args[0] == std::to_string(fd)) {
      found.push_back(call);
    }
  }
  return found;
}

std::vector<SyscallRecord> CallsOnFile(const std::vector<SyscallRecord>& calls,
                                       const std::string& name, const std::string& path) {
  std::vector<SyscallRecord> found;
  for (const SyscallRecord& call : calls) {
    if (call.name == name && call.path == path) found.push_back(call);
  }
  return found;
}

std::vector<long> WriteSizes(const std::vector<SyscallRecord>& writes) {
  std::vector<long> sizes;
  for (const SyscallRecord& call : writes) {
    // The count is read from the last argument, as in write(1, "a", 1), so each record passed in
    // must have at least one argument.
    sizes.push_back(std::strtol(call.args.back().c_str(), nullptr, 10));
  }
  return sizes;
}
