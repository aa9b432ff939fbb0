/* Peak memory as the measured program alone had it: kvpeakrss FILE PROGRAM
 * [ARGUMENT...] runs PROGRAM as its child, writes the child's largest
 * resident set (KiB, as wait4 gives it) to FILE and ends as the child did.
 *
 * A process forked from the benchmark counts the benchmark's pages it shared
 * until its exec among its own, so every program the benchmark starts shows
 * at least the benchmark's size. Forked from this small program instead, the
 * measured program counts only this program's pages before its own. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: kvpeakrss FILE PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  /* The terminal's signals are the program's: it decides how it ends. */
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  int status = 0;
  struct rusage usage;
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 2;
  }
  FILE* out = fopen(argv[1], "w");
  if (out == NULL) return 2;
  fprintf(out, "%ld\n", usage.ru_maxrss);
  if (fclose(out) != 0) return 2;
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
