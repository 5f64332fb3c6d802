// The start-up floor: the least a program can do that shows a line at a
// terminal and waits for ENTER. Linked statically, so the kernel's exec and
// the C library's own start are all that stand before the first byte.
#include <unistd.h>

int main(void) {
  static const char kLine[] =
      "Hlavni program: Spoustime druhe vlakno (preemptivni planovani) ...\r\n";
  if (write(STDOUT_FILENO, kLine, sizeof kLine - 1) != (ssize_t)(sizeof kLine - 1)) return 1;
  // One line of input: up to a line feed, the end of input or an error.
  char byte;
  while (read(STDIN_FILENO, &byte, 1) == 1 && byte != '\n') {
  }
  return 0;
}
