/* The game the hand-off is timed to: it clears the screen and writes a word
 * at its top left as soon as its main runs, then ends. */
#include <unistd.h>

int main(void) {
  static const char kShown[] = "\033[H\033[2JKVGAME";
  return write(STDOUT_FILENO, kShown, sizeof kShown - 1) < 0;
}
