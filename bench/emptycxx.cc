// A C++ program that does next to nothing but call into the C++ runtime: its
// CPU time over the empty C program's is what loading that runtime costs.
#include <chrono>

int main() { return std::chrono::steady_clock::now().time_since_epoch().count() < 0 ? 1 : 0; }
