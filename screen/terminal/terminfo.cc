#include "screen/terminal/terminfo.h"

#include <curses.h>  // baudrate
#include <sys/mman.h>
#include <term.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "screen/terminal/terminfoparams.h"
#include "screen/terminal/ttymodes.h"

namespace kvstage {

namespace {

constexpr int kOk = 0;  // what setupterm returns when it succeeds

std::string capability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};  // NOLINT
  return value;
}

// The description set up last asks for no delays but those it must have:
// it has flow control, or is too slow to need them.
bool nodelays = false;

// A string ready to send: the description's padding ("$<5>" and the like)
// becomes what this terminal needs of it, nothing where it has flow control.
std::string* padsink = nullptr;
std::string sendable(const char* code) {
  std::string bytes;
  if (code == nullptr || *code == '\0') return bytes;
  // Without padding, tputs sends the string as it is.
  if (std::strstr(code, "$<") == nullptr) return code;
  const std::string delayed = nodelays ? withoutdelays(code) : std::string(code);
  padsink = &bytes;
  tputs(delayed.c_str(), 1, [](int c) {
    padsink->push_back(static_cast<char>(c));
    return c;
  });
  padsink = nullptr;
  return bytes;
}

std::string expand(const std::string& code, std::initializer_list<int> numbers) {
  // The common codes are filled in here, at a tenth of tiparm's cost; padding
  // is rare in them and goes to tputs as ever.
  if (std::string filled; numbers.size() > 0 && fillparameters(code, numbers, filled)) {
    return filled.find("$<") == std::string::npos ? filled : sendable(filled.c_str());
  }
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

// The attributes of the description set up last take a cell of their own on
// the screen (magic cookies).
bool cookies = false;

// A terminal with magic cookies is drawn without its attributes, bold aside,
// and without its line-drawing set, as curses programs draw it.
std::string drawablecapability(const char* name) {
  static constexpr std::string_view kTakeACell[] = {"rev",  "smso", "sgr",   "blink", "dim",
                                                    "smul", "acsc", "enacs", "smacs", "rmacs"};
  if (cookies &&
      std::find(std::begin(kTakeACell), std::end(kTakeACell), name) != std::end(kTakeACell)) {
    return {};
  }
  return capability(name);
}

// Reading a description takes the terminfo library over 130 KiB of stack,
// and neither it nor the kernel can fail that gracefully: with the address
// space nearly used up the stack cannot grow, and the process dies by
// SIGSEGV. Room for it is made sure of first, as address space and not
// through malloc, which may hand out memory the heap already holds; a run
// without it ends as any other that runs out of memory.
void makeroomfordescription() {
  constexpr size_t kDescriptionRoom = size_t{512} << 10;
  void* room = mmap(nullptr, kDescriptionRoom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) throw std::bad_alloc();
  munmap(room, kDescriptionRoom);
}

}  // namespace

bool setupdescription(const char* term, int fd, bool nopadding) {
  makeroomfordescription();
  int status = 0;
  if (setupterm(term, fd, &status) != kOk) return false;
  const int pb = tigetnum("pb");  // the slowest speed that needs delays; -1: any
  nodelays = tigetflag("xon") > 0 || pb == 0 || (pb > 0 && baudrate() < pb) || nopadding;
  cookies = tigetnum("xmc") > 0;
  if (cancursor()) return true;
  dropdescription();
  return false;
}

void dropdescription() {
  if (cur_term != nullptr) del_curterm(cur_term);
}

TerminalDescription currentdescription() {
  return TerminalDescription{
      .string = drawablecapability,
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
// needs it: setting the terminal up reads it again for itself.
DescribedTerminal describeterminal(const char* term, int fd) {
  DescribedTerminal described;
  int status = 0;
  if (setupterm(term, fd, &status) != kOk) {
    described.failure = Failure{ENOENT, status == -1 ? FailStep::terminfo : FailStep::describe};
    return described;
  }
  const bool usable = cancursor();
  if (const std::optional<WindowSize> size = windowsize(fd)) {
    described.rows = size->rows;
    described.cols = size->cols;
  } else {
    described.rows = tigetnum("lines");
    described.cols = tigetnum("cols");
  }
  del_curterm(cur_term);
  if (!usable) described.failure = Failure{ENOTSUP, FailStep::describe};
  return described;
}

}  // namespace kvstage
