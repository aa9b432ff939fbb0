#include "screen/terminal/terminfo.h"

#include <curses.h>
#include <term.h>

#include <optional>

#include "screen/terminal/ttymodes.h"

namespace kvstage {

namespace {

std::string capability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};  // NOLINT
  return value;
}

// A string ready to send: the description's padding ("$<5>" and the like)
// becomes what this terminal needs of it, nothing where it has flow control.
std::string* padsink = nullptr;
std::string sendable(const char* code) {
  std::string bytes;
  if (code == nullptr || *code == '\0') return bytes;
  padsink = &bytes;
  tputs(code, 1, [](int c) {
    padsink->push_back(static_cast<char>(c));
    return c;
  });
  padsink = nullptr;
  return bytes;
}

std::string expand(const std::string& code, std::initializer_list<int> numbers) {
  const int* n = numbers.begin();
  switch (numbers.size()) {
    case 0:
      return sendable(code.c_str());
    case 1:
      return sendable(tiparm(code.c_str(), n[0]));
    default:
      return sendable(tiparm(code.c_str(), n[0], n[1]));
  }
}

}  // namespace

TerminalDescription currentdescription() {
  return TerminalDescription{
      .string = capability,
      .flag = [](const char* name) { return tigetflag(name) > 0; },
      .number = [](const char* name) { return tigetnum(name); },
      .expand = expand,
  };
}

bool cancursor() {
  const char* cup = tigetstr("cup");
  return cup != nullptr && cup != reinterpret_cast<char*>(-1);  // NOLINT
}

// It reads the description, so it runs only where the size or a refusal
// needs it: newterm reads it again for itself.
DescribedTerminal describeterminal(const char* term, int fd) {
  DescribedTerminal described;
  int status = 0;
  if (setupterm(term, fd, &status) != OK) {
    described.error = status == -1 ? "no terminal descriptions (terminfo) are installed"
                                   : "the terminal type '" + std::string(term) +
                                         "' is unknown or cannot move the cursor (TERM)";
    return described;
  }
  described.usable = cancursor();
  if (const std::optional<WindowSize> size = windowsize(fd)) {
    described.rows = size->rows;
    described.cols = size->cols;
  } else {
    described.rows = tigetnum("lines");
    described.cols = tigetnum("cols");
  }
  del_curterm(cur_term);
  if (!described.usable) {
    described.error = "the terminal type '" + std::string(term) + "' cannot move the cursor (TERM)";
  }
  return described;
}

}  // namespace kvstage
