/*
 * Walks a fixed list of places until one holds a usable terminal, and words the findings for the
 * user when none does. choosetty decides only the order and when to stop, and learns about a place
 * through the probe it is given; probetty is the probe that makes the system calls. The index into
 * kOrder ties the parts together: choosetty stores the finding for kOrder[i] in places[i], and
 * placesfound names it by the same i.
 */
#include "screen/terminal/ttychoice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvstage {

namespace {

constexpr TtySource kOrder[kTtySources] = {TtySource::standardinput, TtySource::controlling,
                                           TtySource::standardoutput, TtySource::standarderror};

const char* placename(TtySource source) {
  switch (source) {
    case TtySource::standardinput:
      return "standard input";
    case TtySource::controlling:
      return "/dev/tty";
    case TtySource::standardoutput:
      return "standard output";
    case TtySource::standarderror:
      return "standard error";
  }
  return "";
}

// What a place was found to be, after its name.
std::string finding(TtySource source, const TtyProbe& probe) {
  // Made for every finding but used only for the two that carry an errno value.
  const std::string why = std::string(" (") + std::strerror(probe.error) + ")";
  switch (probe.found) {
    case TtyProbe::Found::terminal:
      return "";
    case TtyProbe::Found::closed:
      return " is closed";
    case TtyProbe::Found::notterminal:
      return " is not a terminal";
    case TtyProbe::Found::oneway:
      return " is a terminal open only one way";
    case TtyProbe::Found::notcopied:
      // /dev/tty is a terminal by its name.
      if (source == TtySource::controlling) return " cannot be copied" + why;
      return " is a terminal that cannot be copied" + why;
    case TtyProbe::Found::notopened:
      return " cannot be opened" + why;
  }
  return "";
}

// A close-on-exec copy of fd above the standard three, when fd is a terminal
// open for reading and writing.
TtyProbe handeddown(int fd) {
  // Reading the flags also tells whether fd is open. It comes before isatty, which is false for a
  // closed descriptor too and would have it reported as no terminal.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return {TtyProbe::Found::closed};
  if (!isatty(fd)) return {TtyProbe::Found::notterminal};
  // The access mode is a value under a mask, not a single bit, so it is compared whole.
  if ((flags & O_ACCMODE) != O_RDWR) return {TtyProbe::Found::oneway};
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return {TtyProbe::Found::notcopied, -1, errno};
  return {TtyProbe::Found::terminal, copy};
}

// The controlling terminal, above the standard three.
TtyProbe controlling() {
  // The lowest free number is returned: with standard input closed that is 0, which is then copied
  // to 3 or above and closed again.
  const int opened = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (opened < 0) return {TtyProbe::Found::notopened, -1, errno};
  if (opened > 2) return {TtyProbe::Found::terminal, opened};
  const int copy = fcntl(opened, F_DUPFD_CLOEXEC, 3);
  // Kept before close, which may change errno.
  const int error = errno;
  close(opened);
  if (copy < 0) return {TtyProbe::Found::notcopied, -1, error};
  return {TtyProbe::Found::terminal, copy};
}

}  // namespace

// Places after the chosen one are not probed and keep the default finding, closed, so places
// describes all four only when failure is set.
TtyChoice choosetty(const std::function<TtyProbe(TtySource)>& probe) {
  TtyChoice choice;
  for (size_t i = 0; i < kTtySources; ++i) {
    choice.places[i] = probe(kOrder[i]);
    if (choice.places[i].found == TtyProbe::Found::terminal) {
      choice.fd.reset(choice.places[i].fd);
      return choice;
    }
  }
  choice.failure = Failure{ENOTTY, FailStep::findtty};
  return choice;
}

std::string placesfound(const std::array<TtyProbe, kTtySources>& places) {
  std::string found;
  for (size_t i = 0; i < kTtySources; ++i) {
    found += std::string(found.empty() ? "" : ", ") + placename(kOrder[i]) +
             finding(kOrder[i], places[i]);
  }
  return found;
}

TtyProbe probetty(TtySource source) {
  switch (source) {
    case TtySource::standardinput:
      return handeddown(STDIN_FILENO);
    case TtySource::controlling:
      return controlling();
    case TtySource::standardoutput:
      return handeddown(STDOUT_FILENO);
    case TtySource::standarderror:
      return handeddown(STDERR_FILENO);
  }
  // The default finding is closed, so choosetty would go on to the next place.
  return {};
}

}  // namespace kvstage
