// What the terminal sends, decoded into input in the order it came, and the
// exchange of queries around it: once as it is taken over the terminal is
// asked for its kitty keyboard protocol flags, then for its device
// attributes. Every terminal answers the second, so its answer ends the
// exchange; flag 1 (Esc as a sequence of its own) is pushed only when the
// first was answered before it, as terminals answer in order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "screen/console/terminal.h"
#include "screen/terminal/keydecoder.h"

namespace kvstage {

class InputQueue {
 public:
  // What the queue needs of the terminal driver.
  struct Driver {
    // Sends bytes to the terminal.
    std::function<void(const std::string&)> send;
    // Makes the signal that a control character makes on the terminal;
    // false where it makes none, and the character is a key.
    std::function<bool(uint8_t)> signalkey;
    // A steady clock in milliseconds, for the time of a click.
    std::function<int64_t()> millis;
  };

  // With mouse false, the terminal is never asked to report the mouse.
  InputQueue(bool mouse, Driver driver) : mouse_(mouse), driver_(std::move(driver)) {}

  // The terminal description's own key sequences (see KeyDecoder).
  void definekeys(std::vector<std::pair<std::string, uint16_t>> keys) {
    decoder_.definekeys(std::move(keys));
  }

  // Starts afresh as the terminal is taken over: a sequence broken off when
  // it was given back is dropped, the queries are to be sent again. Returns
  // the bytes that switch mouse reports on.
  std::string start();

  // The queries, the first time after start; then nothing.
  std::string queries();

  // The bytes that switch off what start and the kitty flags switched on.
  std::string stop();

  // Bytes the terminal sent.
  void feed(std::string_view bytes) { decoder_.feed(bytes, events_); }

  // What a wait for the terminal or a signal came to.
  struct Arrival {
    bool signalled = false;  // a signal may be waiting (see signalwatch.h)
    bool timedout = false;   // nothing came in time
  };
  // Waits up to timeoutms (-1: for ever) for the terminal on fd or a signal,
  // and feeds in what the terminal sent; with signalsfirst a signal ends the
  // wait before anything is read. A terminal that has hung up stops the run
  // with SIGHUP.
  Arrival wait(int fd, int timeoutms, bool signalsfirst);

  // True while a sequence has begun and not ended: the caller waits a
  // little for its rest, and calls expire() when none came.
  bool pending() const { return decoder_.pending(); }
  // The terminal answered the kitty flags query: it has the protocol.
  bool kitty() const { return kitty_; }
  void expire() { decoder_.expire(events_); }

  // The next input of what was fed, in order; none when all of it is taken.
  // The answers to the queries are taken on the way.
  std::optional<InputEvent> next();

  // Drops what was fed and not taken (keys typed while the terminal is
  // given back are not for the next program), noting the answer that ends
  // the exchange among it. True while that answer is still to come.
  bool discard();

 private:
  std::optional<InputEvent> take(const KeyEvent& event);

  bool mouse_;
  Driver driver_;
  KeyDecoder decoder_;
  std::vector<KeyEvent> events_;  // decoded; those before taken_ are taken
  size_t taken_ = 0;
  bool asked_ = false;      // the queries went out
  bool answering_ = false;  // the device attributes' answer is still to come
  bool kitty_ = false;      // flag 1 pushed
};

}  // namespace kvstage
