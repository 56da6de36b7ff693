// Stand-in for the engine's control tool qvctl.exe: prints what it is and
// ends with 0. The setup only carries it.
#include <cstdio>

int wmain() {
  std::puts("qvctl stand-in: the engine's control tool");
  return 0;
}
