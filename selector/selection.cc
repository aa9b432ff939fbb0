#include "selector/selection.h"

#include <algorithm>

#include "catalogue/random.h"
#include "screen/console/keys.h"

namespace kvstage {

namespace {

// The character bytes of the keys that are told by their character alone,
// whatever the scan code beside it.
constexpr uint8_t kBackspaceChar = kKeyBackspace & 0xFF;
constexpr uint8_t kEnterChar = kKeyEnter & 0xFF;
constexpr uint8_t kCtrlLChar = kKeyCtrlL & 0xFF;

// A jump by `by` levels from the selected level, held within 1 and the last
// level; with nothing selected, the first level of the page shown.
int16_t jump(const Selection& sel, int by) {
  if (sel.maxnum == 0) return 0;
  if (sel.num == 0) return static_cast<int16_t>(sel.layout.grid.first(sel.layout.page));
  return static_cast<int16_t>(std::clamp(sel.num + by, 1, static_cast<int>(sel.maxnum)));
}

// The keys without a character: the cursor and page keys.
void movekey(uint16_t key, Selection& sel) {
  const int column = sel.layout.grid.percolumn;
  const int page = sel.layout.grid.capacity();
  switch (key) {
    case kKeyUp:
      if (sel.num != 0) --sel.num;
      break;
    case kKeyDown:
      if (sel.num < sel.maxnum) ++sel.num;
      break;
    case kKeyLeft:
      sel.num = jump(sel, -column);
      break;
    case kKeyRight:
      sel.num = jump(sel, column);
      break;
    case kKeyPgUp:
      sel.num = jump(sel, -page);
      break;
    case kKeyPgDn:
      sel.num = jump(sel, page);
      break;
    case kKeyHome:
      sel.num = sel.maxnum == 0 ? 0 : 1;
      break;
    case kKeyEnd:
      sel.num = sel.maxnum;
      break;
    case kKeyDelete:
      sel.num = static_cast<int16_t>(sel.num / 10);
      break;
    default:
      break;
  }
}

Outcome act(uint16_t key, Selection& sel, LevelList& bl) {
  const auto c = static_cast<uint8_t>(key & 0xFF);
  if (c == 0) {
    movekey(key, sel);
    return Outcome::next;
  }
  if (c >= '0' && c <= '9') {
    const int digit = c - '0';
    if (!sel.typing) {
      // A number typed afresh: the digit alone, where it is a level.
      sel.num = static_cast<int16_t>(digit <= sel.maxnum ? digit : 0);
    } else if (const int candidate = sel.num * 10 + digit; candidate <= sel.maxnum) {
      sel.num = static_cast<int16_t>(candidate);
    }
    return Outcome::next;
  }
  if (c == '?') {
    sel.num = randnum(bl);
    return Outcome::next;
  }
  if (sel.num == 0) return Outcome::next;
  switch (c) {
    case kBackspaceChar:
      sel.num = static_cast<int16_t>(sel.num / 10);
      break;
    case kEnterChar:
      return Outcome::handoff;
    case 'R':
    case 'r': {
      level* rec = numtolevel(sel.num, bl);
      rec->onrand = rec->onrand == 0 ? 1 : 0;
      break;
    }
    default:
      break;
  }
  return Outcome::next;
}

// After a change of the find text: the first level whose name holds it.
void findfirst(Selection& sel, const LevelList& bl) {
  FindLine& find = sel.find;
  if (find.typed.text().empty()) {
    // Nothing to look for: the place held before the line was opened.
    find.matched = true;
    sel.num = find.openednum;
    sel.layout.page = find.openedpage;
    return;
  }
  const int found = find.names.find(bl, find.typed.text(), Seek::first);
  find.matched = found != 0;
  if (found != 0) sel.num = static_cast<int16_t>(found);
}

// A key while the find line is open; false for a key that acts as usual, the
// line closed first where it is not Ctrl-L.
bool findkey(uint16_t key, Selection& sel, const LevelList& bl, Outcome& outcome) {
  FindLine& find = sel.find;
  const auto c = static_cast<uint8_t>(key & 0xFF);
  outcome = Outcome::next;
  if (key == kKeyEsc) {
    find.open = false;
  } else if (c == kEnterChar) {
    if (sel.num != 0) outcome = Outcome::handoff;
  } else if (c == kBackspaceChar || key == kKeyDelete) {
    if (find.typed.empty()) {
      find.open = false;
    } else if (find.typed.takeback()) {
      findfirst(sel, bl);
    }
  } else if (key == kKeyUp || key == kKeyDown) {
    const Seek seek = key == kKeyDown ? Seek::next : Seek::previous;
    const int found = find.names.find(bl, find.typed.text(), seek, sel.num);
    if (found != 0) sel.num = static_cast<int16_t>(found);
  } else if (c >= 0x20 && c != 0x7F) {
    if (find.typed.add(c)) {
      findfirst(sel, bl);
    } else {
      sel.still = true;
    }
  } else {
    if (c != kCtrlLChar) find.open = false;
    return false;
  }
  return true;
}

void openfind(Selection& sel) {
  FindLine& find = sel.find;
  find.open = true;
  find.typed.clear();
  find.matched = true;
  find.openednum = sel.num;
  find.openedpage = sel.layout.page;
}

// Whether a digit typed after key goes on with the same number.
bool continuesnumber(uint16_t key) {
  const auto c = static_cast<uint8_t>(key & 0xFF);
  return (c >= '0' && c <= '9') || c == kBackspaceChar || key == kKeyDelete;
}

// The grid follows the selected level; with none it stays where it was.
void followselection(Selection& sel) {
  if (sel.num != 0) sel.layout.page = sel.layout.grid.pageof(sel.num);
}

}  // namespace

Outcome dispatch(uint16_t key, Selection& sel, LevelList& bl) {
  sel.press = {};
  sel.still = false;
  Outcome outcome = Outcome::next;
  if (sel.find.open && findkey(key, sel, bl, outcome)) {
    sel.typing = false;
    followselection(sel);
    return outcome;
  }
  if (static_cast<uint8_t>(key & 0xFF) == '/') {
    openfind(sel);
    sel.typing = false;
    return Outcome::next;
  }
  outcome = act(key, sel, bl);
  sel.typing = continuesnumber(key);
  followselection(sel);
  if (outcome == Outcome::next && key == kKeyEsc) return Outcome::shutdown;
  return outcome;
}

void relayout(Selection& sel, int rows, int cols) {
  const int shown = std::min(sel.layout.grid.first(sel.layout.page), static_cast<int>(sel.maxnum));
  sel.layout = screenlayout(rows, cols);
  sel.layout.page = sel.layout.grid.pageof(sel.num != 0 ? sel.num : shown);
}

Outcome press(const MouseClick& click, Selection& sel) {
  const int level = sel.layout.grid.levelat(click.x, click.y, sel.layout.page, sel.maxnum);
  const Press last = sel.press;
  sel.press = {};
  sel.typing = false;
  sel.find.open = false;
  if (level == 0) return Outcome::next;
  sel.num = static_cast<int16_t>(level);
  followselection(sel);
  const int64_t apart = click.millis - last.millis;
  if (last.level == level && apart >= 0 && apart <= kDoubleClickMillis) return Outcome::handoff;
  sel.press = {level, click.millis};
  return Outcome::next;
}

}  // namespace kvstage
