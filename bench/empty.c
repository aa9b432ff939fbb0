/* A C program that does nothing but load the terminal libraries: what
 * starting any program like the bare grid costs. */
#include <curses.h>

int main(void) { return curses_version()[0] == 0; }
