// A C++ program that does next to nothing but load the terminal libraries
// and call into the C++ runtime: its CPU time over the empty C program's is
// what loading that runtime costs.
#include <curses.h>

#include <chrono>

int main() {
  return curses_version()[0] == 0 ||
         std::chrono::steady_clock::now().time_since_epoch().count() < 0;
}
