// For reference: the floor's work done the usual C++ way and linked the
// usual way, so that the dynamic loader and the C++ run-time libraries stand
// before the first byte.
#include <iostream>
#include <string>

int main() {
  std::cout << "Hlavni program: Spoustime druhe vlakno (preemptivni planovani) ...\r\n"
            << std::flush;
  std::string line;
  std::getline(std::cin, line);
  return 0;
}
