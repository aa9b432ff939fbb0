/*
 * Plays the terminal's side of the keyboard flag requests: request() counts each of the four kinds
 * and, if enabled, reads or changes the stack of the screen in use. Only a query returns bytes.
 */
#include "tests/pty/kittykeyboard.h"

#include <algorithm>

namespace kvstage::pty {

std::string KittyKeyboard::request(char leader, const std::vector<int>& params, bool altscreen) {
  const int first = params.empty() ? -1 : params[0];
  const int second = params.size() < 2 ? -1 : params[1];
  Stack& stack = stacks_[altscreen ? 1 : 0];
  switch (leader) {
    case '?':
      ++queries_;
      if (enabled_) return "\x1b[?" + std::to_string(stack.top()) + "u";
      break;
    case '>':
      ++pushes_;
      if (enabled_) stack.pushed.push_back(std::max(first, 0));
      break;
    case '<':
      ++pops_;
      if (enabled_) {
        // A count of 0 or none pops one entry, and too large a count stops at the empty stack:
        // after one push, 9 pops that entry and resets base.
        for (int n = std::max(first, 1); n > 0 && !stack.pushed.empty(); --n) {
          stack.pushed.pop_back();
        }
        if (stack.pushed.empty()) stack.base = 0;
      }
      break;
    case '=': {
      ++sets_;
      if (!enabled_) break;
      const int bits = std::max(first, 0);
      const int mode = second < 0 ? 1 : second;
      // With nothing pushed this refers to base, so the change outlasts later pushes but not a pop
      // that empties the stack.
      int& top = stack.top();
      if (mode == 1) top = bits;
      if (mode == 2) top |= bits;
      if (mode == 3) top &= ~bits;
      break;
    }
    default:
      break;
  }
  return {};
}

int KittyKeyboard::flags(bool altscreen) const {
  const Stack& stack = stacks_[altscreen ? 1 : 0];
  return stack.pushed.empty() ? stack.base : stack.pushed.back();
}

}  // namespace kvstage::pty
