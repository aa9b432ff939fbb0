#include "screen/terminal/terminfo.h"

#include <curses.h>  // baudrate
#include <sys/mman.h>
#include <term.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "screen/terminal/terminfoparams.h"
#include "screen/terminal/ttymodes.h"

namespace kvstage {

namespace {

constexpr int kOk = 0;  // what setupterm returns when it succeeds

// A capability's name, up to 8 characters, as one number: names are
// compared a word at a time.
constexpr uint64_t namekey(std::string_view name) {
  uint64_t key = 0;
  for (size_t i = 0; i < name.size() && i < 8; ++i) {
    key |= uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
  }
  return name.size() > 8 ? 0 : key;
}

uint64_t namekey(const char* name) {
  uint64_t key = 0;
  for (size_t i = 0; name[i] != '\0'; ++i) {
    if (i == 8) return 0;  // longer than any name here
    key |= uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
  }
  return key;
}

// Where term.h keeps each standard capability the program reads. They are
// read there, without the library's search by name, whose first use alone
// builds a table of every name. Names not here are searched for by the
// library, as ever.
struct Place {
  uint64_t key;
  int index;
};

template <size_t N>
constexpr std::array<Place, N> places(const std::pair<std::string_view, int> (&named)[N]) {
  std::array<Place, N> sorted{};
  for (size_t i = 0; i < N; ++i) sorted[i] = Place{namekey(named[i].first), named[i].second};
  std::sort(sorted.begin(), sorted.end(), [](Place a, Place b) { return a.key < b.key; });
  return sorted;
}

constexpr std::pair<std::string_view, int> kStringNames[] = {
    {"acsc", 146}, {"bel", 1},    {"blink", 26}, {"bold", 27},  {"cbt", 0},     {"civis", 13},
    {"clear", 5},  {"cnorm", 16}, {"cr", 2},     {"csr", 3},    {"cub", 111},   {"cub1", 14},
    {"cud", 107},  {"cud1", 11},  {"cuf", 112},  {"cuf1", 17},  {"cup", 10},    {"cuu", 114},
    {"cuu1", 19},  {"dim", 30},   {"ed", 7},     {"el", 6},     {"enacs", 155}, {"flash", 45},
    {"home", 12},  {"hpa", 8},    {"ka1", 139},  {"ka3", 140},  {"kb2", 141},   {"kc1", 142},
    {"kc3", 143},  {"kcbt", 148}, {"kcub1", 79}, {"kcud1", 61}, {"kcuf1", 83},  {"kcuu1", 87},
    {"kdch1", 59}, {"kend", 164}, {"kent", 165}, {"kf1", 66},   {"kf10", 67},   {"kf11", 216},
    {"kf12", 217}, {"kf2", 68},   {"kf3", 69},   {"kf4", 70},   {"kf5", 71},    {"kf6", 72},
    {"kf7", 73},   {"kf8", 74},   {"kf9", 75},   {"khome", 76}, {"kich1", 77},  {"knp", 81},
    {"kpp", 82},   {"op", 297},   {"rev", 34},   {"rmacs", 38}, {"rmam", 152},  {"rmcup", 40},
    {"rmir", 42},  {"rmkx", 88},  {"rmso", 43},  {"rmul", 44},  {"setab", 360}, {"setaf", 359},
    {"sgr", 131},  {"sgr0", 39},  {"smacs", 25}, {"smam", 151}, {"smcup", 28},  {"smkx", 89},
    {"smm", 102},  {"smso", 35},  {"smul", 36},  {"vpa", 127},
};
constexpr std::pair<std::string_view, int> kFlagNames[] = {{"am", 1}, {"bce", 28}, {"xon", 20}};
constexpr std::pair<std::string_view, int> kNumberNames[] = {
    {"colors", 13}, {"cols", 0}, {"lines", 2}, {"pb", 5}, {"xmc", 4}};
constexpr auto kStrings = places(kStringNames);
constexpr auto kFlags = places(kFlagNames);
constexpr auto kNumbers = places(kNumberNames);

// The index of name among places; -1 where it is not there.
template <size_t N>
int placeof(const std::array<Place, N>& places, const char* name) {
  const uint64_t key = namekey(name);
  const auto at = std::lower_bound(places.begin(), places.end(), key,
                                   [](Place p, uint64_t k) { return p.key < k; });
  return key != 0 && at != places.end() && at->key == key ? at->index : -1;
}

// As tigetstr, tigetflag and tigetnum give them, for the description set up
// last.
const char* stringof(const char* name) {
  const int at = placeof(kStrings, name);
  return at >= 0 ? CUR Strings[at] : tigetstr(name);
}

int flagof(const char* name) {
  if (const int at = placeof(kFlags, name); at >= 0) return CUR Booleans[at];
  // A description's own extensions (AX) follow the standard flags, in the
  // order of the first of its extended names.
  const int extended = CUR ext_Booleans;
  for (int i = 0; i < extended; ++i) {
    if (std::strcmp(CUR ext_Names[i], name) == 0) {
      return CUR Booleans[CUR num_Booleans - extended + i];
    }
  }
  return tigetflag(name);
}

// term.h's copy holds numbers as shorts, clipped to the largest (a direct
// colour terminal's 16777216 colours), and a cancelled one as -2: those are
// asked of the library, which has them whole.
int numberof(const char* name) {
  const int at = placeof(kNumbers, name);
  if (at < 0) return tigetnum(name);
  const int number = CUR Numbers[at];
  if (number == std::numeric_limits<short>::max()) return tigetnum(name);
  return number < 0 ? -1 : number;
}

std::string capability(const char* name) {
  const char* value = stringof(name);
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
  if (setupterm(term, fd, &status) != kOk) {
    dropdescription();  // a hardcopy terminal's is set up all the same
    return false;
  }
  const int pb = numberof("pb");  // the slowest speed that needs delays; -1: any
  nodelays = flagof("xon") > 0 || pb == 0 || (pb > 0 && baudrate() < pb) || nopadding;
  cookies = numberof("xmc") > 0;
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
      .flag = [](const char* name) { return flagof(name) > 0; },
      .number = numberof,
      .expand = expand,
  };
}

bool cancursor() {
  const char* cup = stringof("cup");
  return cup != nullptr && cup != reinterpret_cast<char*>(-1);  // NOLINT
}

// It reads the description, so it runs only where the size or a refusal
// needs it: setting the terminal up reads it again for itself.
DescribedTerminal describeterminal(const char* term, int fd) {
  DescribedTerminal described;
  int status = 0;
  if (setupterm(term, fd, &status) != kOk) {
    dropdescription();
    described.failure = Failure{ENOENT, status == -1 ? FailStep::terminfo : FailStep::describe};
    return described;
  }
  const bool usable = cancursor();
  if (const std::optional<WindowSize> size = windowsize(fd)) {
    described.rows = size->rows;
    described.cols = size->cols;
  } else {
    described.rows = numberof("lines");
    described.cols = numberof("cols");
  }
  del_curterm(cur_term);
  if (!usable) described.failure = Failure{ENOTSUP, FailStep::describe};
  return described;
}

}  // namespace kvstage
