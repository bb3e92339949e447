// Entry point: wires the subsystems together and hands over to the shell.
#include <cstdio>

int main() {
  std::puts("zyq-plugin-updater 1.14.1");
  return 0;
}
