// The yardstick for the cost of a printed line: the demonstration's loops,
// texts and handshake as one would write them with no run-time library of
// one's own, one std::mutex over a 256-byte buffer that goes out with
// write(2). Like the program it pushes at every line end and prompt when
// standard output is a character device, so that it can be measured at a
// terminal too; into a file it writes only when the buffer is full and at
// the end.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

namespace {

std::atomic<std::int32_t> A{0};
std::atomic<std::int32_t> B{0};

constexpr std::size_t kBufferSize = 256;

std::mutex g_lock;
char g_buffer[kBufferSize];
std::size_t g_used = 0;
bool g_pushAtEnd = false;

void Push() {
  std::size_t done = 0;
  while (done < g_used) {
    const ssize_t n = write(STDOUT_FILENO, g_buffer + done, g_used - done);
    if (n <= 0) break;  // the yardstick does not report failures
    done += static_cast<std::size_t>(n);
  }
  g_used = 0;
}

// A buffer that is exactly full waits for the next byte, as in the program.
void Append(std::string_view text) {
  while (text.size() > kBufferSize - g_used) {
    const std::size_t piece = kBufferSize - g_used;
    std::memcpy(g_buffer + g_used, text.data(), piece);
    g_used = kBufferSize;
    Push();
    text.remove_prefix(piece);
  }
  std::memcpy(g_buffer + g_used, text.data(), text.size());
  g_used += text.size();
}

void WriteLine(std::string_view text) {
  const std::lock_guard<std::mutex> hold(g_lock);
  Append(text);
  Append("\r\n");
  if (g_pushAtEnd) Push();
}

void Write(std::string_view text) {
  const std::lock_guard<std::mutex> hold(g_lock);
  Append(text);
  if (g_pushAtEnd) Push();
}

void ReadLine() {
  char input[kBufferSize];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, input, sizeof input);
    if (n <= 0 || std::memchr(input, '\n', static_cast<std::size_t>(n)) != nullptr) return;
  }
}

void* VlaknoA(void*) {
  WriteLine("Vlakno 1");
  while (A == 0) {
    WriteLine("Vlakno 1");
  }
  B = 1;
  return nullptr;
}

void* VlaknoB(void*) {
  WriteLine("Vlakno 2");
  while (B == 0) {
    WriteLine("Vlakno 2");
    A = 1;
  }
  return nullptr;
}

}  // namespace

int main() {
  struct stat info {};
  g_pushAtEnd = fstat(STDOUT_FILENO, &info) == 0 && S_ISCHR(info.st_mode);
  WriteLine("Hlavni program: Spoustime druhe vlakno (preemptivni planovani) ...");
  A = 0;
  B = 0;
  std::thread(VlaknoA, nullptr).detach();
  VlaknoB(nullptr);
  WriteLine("Hlavni program: Vypocet VlaknoB skoncil.");
  Write("Hlavni program: Stiskni ENTER pro ukonceni ...");
  ReadLine();
  const std::lock_guard<std::mutex> hold(g_lock);
  Push();
  return 0;
}
