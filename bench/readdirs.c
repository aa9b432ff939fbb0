/* The floor of start-up at scale: a bare loop over the current directory's
 * entries, as any program that lists it must do, and nothing else. */
#include <dirent.h>
#include <stdio.h>

int main(void) {
  DIR* dir = opendir(".");
  if (dir == NULL) return 1;
  long entries = 0;
  while (readdir(dir) != NULL) ++entries;
  closedir(dir);
  printf("%ld\n", entries);
  return 0;
}
