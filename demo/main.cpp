// The demonstration: two threads print at once under preemptive scheduling
// and end each other's loops through the shared variables A and B.
#include "console/process_end.h"
#include "console/statements.h"
#include "demo/shared_state.h"
#include "demo/vlakna.h"

int main() {
  WriteLine("Hlavni program: Spoustime druhe vlakno (preemptivni planovani) ...");
  A = 0;
  B = 0;
  const platform::ThreadStart started = platform::StartThread(VlaknoA, nullptr);
  HVlaknoA = started.handle;
  IDVlaknoA = started.id;
  if (started.error != 0) {
    // With no second thread B never becomes 1 and VlaknoB would never end.
    WriteLine("Hlavni program: Druhe vlakno nelze spustit.");
    const std::uint16_t code = MapOsError(started.error);
    EndProcess(code != 0 ? code : started.error);
  }
  VlaknoB(nullptr);
  WriteLine("Hlavni program: Vypocet VlaknoB skoncil.");
  Write("Hlavni program: Stiskni ENTER pro ukonceni ...");
  ReadStatement();
  EndProcess(0);
}
