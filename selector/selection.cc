#include "selector/selection.h"

#include "catalogue/random.h"
#include "screen/console/keys.h"

namespace kvstage {

static Outcome act(uint16_t key, Selection& sel, level* bl) {
  const auto c = static_cast<uint8_t>(key & 0xFF);
  if (c == 0) {
    if (key == kKeyUp && sel.num != 0) --sel.num;
    if (key == kKeyDown && sel.num < sel.maxnum) ++sel.num;
    return Outcome::next;
  }
  if (c >= '0' && c <= '9') {
    const int candidate = sel.num * 10 + (c - '0');
    if (candidate <= sel.maxnum) sel.num = static_cast<int16_t>(candidate);
    return Outcome::next;
  }
  if (c == '?') {
    sel.num = randnum(bl);
    return Outcome::next;
  }
  if (sel.num == 0) return Outcome::next;
  switch (c) {
    case 8:
      sel.num = static_cast<int16_t>(sel.num / 10);
      break;
    case 13:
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

Outcome dispatch(uint16_t key, Selection& sel, level* bl) {
  const Outcome outcome = act(key, sel, bl);
  if (outcome == Outcome::next && key == kKeyEsc) return Outcome::shutdown;
  return outcome;
}

}  // namespace kvstage
