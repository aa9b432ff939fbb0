/* The floor of the hand-off: a program that puts the terminal in raw mode,
 * reads one key and execs the game in the current directory, as kvstage's
 * Enter does with nothing before it. */
#include <termios.h>
#include <unistd.h>

int main(void) {
  struct termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return 1;
  struct termios raw = saved;
  cfmakeraw(&raw);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return 1;
  char key = 0;
  if (read(STDIN_FILENO, &key, 1) != 1) return 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  char* const argv[] = {"krivolan.exe", "-dat", "L1.DAT", 0};
  execv("./krivolan.exe", argv);
  return 127;
}
