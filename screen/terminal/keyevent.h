// What the key decoder makes of the bytes a terminal sends: a key, a
// control character, a click, or the answer to a query.
#pragma once

#include <cstdint>

namespace kvstage {

struct KeyEvent {
  enum class Kind : uint8_t {
    key,         // key: a BIOS key code (0 for a key or sequence without one)
    ctrl,        // byte: a control character the terminal sent as a CSI u
                 // sequence, so the terminal driver never saw it
    click,       // x, y: button 1 went down
    kittyflags,  // flags: the answer to the kitty keyboard flags query
    attributes,  // the answer to the device attributes query
  };
  Kind kind = Kind::key;
  uint16_t key = 0;
  uint8_t byte = 0;
  int x = 0;
  int y = 0;
  int flags = 0;

  bool operator==(const KeyEvent&) const = default;
};

}  // namespace kvstage
