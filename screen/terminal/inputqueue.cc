#include "screen/terminal/inputqueue.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "process/signalwatch.h"
#include "screen/console/keys.h"
#include "system/eintr.h"

namespace kvstage {

std::string InputQueue::start() {
  decoder_.expire(events_);
  events_.clear();
  taken_ = 0;
  asked_ = false;
  answering_ = false;
  kitty_ = false;
  // Button presses and releases, in SGR reports; one mode a sequence, as not
  // every terminal takes more in one.
  return mouse_ ? "\033[?1000h\033[?1006h" : "";
}

std::string InputQueue::queries() {
  if (asked_) return {};
  asked_ = true;
  answering_ = true;
  return "\033[?u\033[c";
}

std::string InputQueue::stop() {
  std::string bytes;
  if (kitty_) bytes += "\033[<u";
  if (mouse_) bytes += "\033[?1006l\033[?1000l";
  kitty_ = false;
  return bytes;
}

InputQueue::Arrival InputQueue::wait(int fd, int timeoutms, bool signalsfirst) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {signalpipe(), POLLIN, 0}};
  const int ready = poll(fds, 2, timeoutms);
  if (ready == 0) return {.timedout = true};
  if (ready < 0) return {.signalled = true};  // the caller looks at the stop flag first
  const bool signalled = (fds[1].revents & POLLIN) != 0;
  if (signalled && signalsfirst) return {.signalled = true};
  if ((fds[0].revents & POLLIN) != 0) {
    char bytes[4096];
    const ssize_t n = retryeintr([&] { return read(fd, bytes, sizeof bytes); });
    if (n > 0) {
      feed(std::string_view(bytes, static_cast<size_t>(n)));
    } else if (n == 0 || errno != EAGAIN) {
      stopwith(SIGHUP);  // the terminal has hung up; EAGAIN: another reader took the bytes
    }
  } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    stopwith(SIGHUP);
  }
  return {.signalled = signalled};
}

std::optional<InputEvent> InputQueue::next() {
  while (taken_ < events_.size()) {
    const KeyEvent event = events_[taken_++];
    if (taken_ == events_.size()) {
      events_.clear();
      taken_ = 0;
    }
    if (std::optional<InputEvent> input = take(event)) return input;
  }
  return std::nullopt;
}

bool InputQueue::discard() {
  for (size_t i = taken_; i < events_.size(); ++i) {
    if (events_[i].kind == KeyEvent::Kind::attributes) answering_ = false;
  }
  events_.clear();
  taken_ = 0;
  return answering_;
}

std::optional<InputEvent> InputQueue::take(const KeyEvent& event) {
  switch (event.kind) {
    case KeyEvent::Kind::key:
      return KeyPress{event.key};
    case KeyEvent::Kind::ctrl:
      if (driver_.signalkey(event.byte)) return std::nullopt;
      return KeyPress{charkey(event.byte)};
    case KeyEvent::Kind::click:
      return MouseClick{event.x, event.y, driver_.millis()};
    case KeyEvent::Kind::kittyflags:
      // The terminal has the protocol: Esc comes as a sequence of its own.
      // Terminals answer in order, so only an answer before the device
      // attributes' one answers the query.
      if (answering_ && !kitty_) {
        kitty_ = true;
        driver_.send("\033[>1u");
      }
      return std::nullopt;
    case KeyEvent::Kind::attributes:
      answering_ = false;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace kvstage
