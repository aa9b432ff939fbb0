/*
 * Turns signals into bytes in a pipe that a loop can poll, and keeps the first stop signal's
 * number apart from them. The handler records and writes; takesignals drains the pipe, and
 * stopsignal still answers afterwards.
 */
#include "screen/console/signalwatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace kvstage {

namespace {

int wakepipe[2] = {-1, -1};
volatile sig_atomic_t stopsignalnumber = 0;

constexpr int kWatched[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH};
constexpr size_t kWatchedCount = sizeof kWatched / sizeof kWatched[0];
struct sigaction saved[kWatchedCount];

void onsignal(int sig) {
  // write may change errno under the code the signal interrupted.
  const int error = errno;
  if (sig != SIGWINCH && stopsignalnumber == 0) stopsignalnumber = sig;
  const auto byte = static_cast<unsigned char>(sig);
  if (write(wakepipe[1], &byte, 1) < 0) {
    // The pipe is full: the loop wakes for the bytes already in it.
  }
  errno = error;
}

}  // namespace

bool watchsignals() {
  // Non-blocking ends keep the handler from hanging on a full pipe and let the read loop in
  // takesignals finish once it is empty.
  if (pipe2(wakepipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  stopsignalnumber = 0;
  struct sigaction action {};
  action.sa_handler = onsignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kWatchedCount; ++i) {
    sigaction(kWatched[i], nullptr, &saved[i]);
    if (saved[i].sa_handler == SIG_IGN && kWatched[i] != SIGWINCH) continue;
    sigaction(kWatched[i], &action, nullptr);
  }
  return true;
}

void unwatchsignals() {
  if (wakepipe[0] < 0) return;
  // The handlers go before the pipe closes, so that none writes to a closed descriptor.
  for (size_t i = 0; i < kWatchedCount; ++i) sigaction(kWatched[i], &saved[i], nullptr);
  for (int& fd : wakepipe) {
    close(fd);
    fd = -1;
  }
}

int signalpipe() { return wakepipe[0]; }

bool takesignals() {
  unsigned char bytes[64];
  bool resized = false;
  ssize_t n = 0;
  while ((n = read(wakepipe[0], bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < n; ++i) resized = resized || bytes[i] == SIGWINCH;
  }
  return resized;
}

int stopsignal() { return stopsignalnumber; }

void stopwith(int sig) {
  if (stopsignalnumber == 0) stopsignalnumber = sig;
}

}  // namespace kvstage
