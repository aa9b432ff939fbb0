// The kitty keyboard protocol as a terminal that has it keeps it: each screen
// (the main and the alternate) has its own stack of flags, and the flags in
// force are the top of the stack in use.
//   CSI ? u            asks for the flags in force: CSI ? flags u
//   CSI > flags u      pushes flags
//   CSI < n u          pops n entries (1 when n is left out); a pop that
//                      empties the stack sets the flags back to 0
//   CSI = flags ; m u  changes the flags in force: m 1 (or left out) sets
//                      them, 2 sets the given bits, 3 clears them
// A terminal without the protocol ignores all four, and so does this one
// when it plays such a terminal: it counts them all the same.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace kvstage::pty {

class KittyKeyboard {
 public:
  explicit KittyKeyboard(bool enabled) : enabled_(enabled) {}

  // Acts on the sequence CSI leader params u, on the alternate screen or the
  // main one; a left-out parameter is -1. Gives what the terminal answers.
  std::string request(char leader, const std::vector<int>& params, bool altscreen);

  bool enabled() const { return enabled_; }
  int flags(bool altscreen) const;
  // Entries pushed and not yet popped, on both screens together.
  size_t pushed() const { return stacks_[0].size() + stacks_[1].size(); }
  // The requests seen, answered or not.
  int queries() const { return queries_; }
  int pushes() const { return pushes_; }
  int pops() const { return pops_; }
  int sets() const { return sets_; }

 private:
  struct Stack {
    std::vector<int> pushed;
    int base = 0;  // the flags in force with nothing pushed
    int& top() { return pushed.empty() ? base : pushed.back(); }
    size_t size() const { return pushed.size(); }
  };

  bool enabled_;
  std::array<Stack, 2> stacks_;  // main and alternate screen
  int queries_ = 0;
  int pushes_ = 0;
  int pops_ = 0;
  int sets_ = 0;
};

}  // namespace kvstage::pty
