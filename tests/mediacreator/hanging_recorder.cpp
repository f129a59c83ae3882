// A recorder program that never answers: it writes nothing and waits for
// ever, as a recorder program stuck on a bus that never replies would. The
// wizard's recorder search must go on without it.
#include <windows.h>

int main() {
  Sleep(INFINITE);
  return 0;
}
