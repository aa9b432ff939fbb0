// The selection loop's key dispatch: a key in, the selection number and the
// marks out.
#pragma once

#include <cstdint>

#include "catalogue/level.h"

namespace kvstage {

struct Selection {
  int16_t num = 0;     // 0 for none, else the num of the selected level
  int16_t maxnum = 0;  // the number of levels
};

enum class Outcome { next, handoff, shutdown };

// Acts on one key as the selection loop does. Returns handoff for Enter on a
// selected level, shutdown for Esc, next for every other key.
Outcome dispatch(uint16_t key, Selection& sel, level* bl);

}  // namespace kvstage
