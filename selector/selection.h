// The selection loop's key dispatch: a key or a mouse press in, the selection
// number, the page shown and the marks out.
#pragma once

#include <cstdint>

#include "catalogue/level.h"
#include "screen/console/terminal.h"
#include "screen/selectorscreen.h"
#include "selector/findline.h"

namespace kvstage {

// Two presses on the same entry at most this far apart play its level.
inline constexpr int64_t kDoubleClickMillis = 500;

// The last press on a grid entry, for telling a double click.
struct Press {
  int level = 0;  // 0: none, or it no longer counts
  int64_t millis = 0;
};

struct Selection {
  int16_t num = 0;     // 0 for none, else the num of the selected level
  int16_t maxnum = 0;  // the number of levels
  // The screen size in force and the page of the grid shown: the selected
  // level's, else the last one.
  Layout layout = screenlayout(50);
  Press press{};
  // The last key was a digit, Backspace or Delete: a digit now goes on with
  // the number typed so far instead of starting a new one.
  bool typing = false;
  FindLine find{};  // open from '/' on: typed keys find a level by its name
  // The last key changed nothing at all: a byte the find text had no room
  // for, or one of a character not yet ended. Nothing is drawn again.
  bool still = false;
  // Some level here was played: the key help names N, which finds the next
  // one that was not. A player without a record sees the help as it was.
  bool anyplayed = false;
};

enum class Outcome { next, handoff, shutdown };

// Acts on one key as the selection loop does. Returns handoff for Enter on a
// selected level, shutdown for Esc with the find line closed, next for every
// other key.
Outcome dispatch(uint16_t key, Selection& sel, LevelList& bl);

// Acts on a mouse press: one on a grid entry of the page shown selects its
// level, a second one on the same entry soon after (a double click) returns
// handoff; a press anywhere else changes nothing. Either closes the find line.
Outcome press(const MouseClick& click, Selection& sel);

// The layout of a screen of `rows` rows and `cols` columns in place of the
// one in force: the page shown is the selected level's, or with none the one
// that holds the first level shown until now.
void relayout(Selection& sel, int rows, int cols);

// Ctrl-L: the whole screen is to be drawn again.
inline bool isrepaint(uint16_t key) { return (key & 0xFF) == 12; }

}  // namespace kvstage
