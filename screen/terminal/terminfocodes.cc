#include "screen/terminal/terminfocodes.h"

#include <algorithm>

#include "screen/console/keys.h"
#include "screen/terminal/numberedcode.h"
#include "screen/terminal/palette.h"

namespace kvstage {

namespace {

// A code without parameters, ready to send.
std::string code(const TerminalDescription& d, const char* name) {
  const std::string value = d.string(name);
  return value.empty() ? value : d.expand(value, {});
}

// A code with one number, or none where the description has none.
std::function<std::string(int)> numbered(const TerminalDescription& d, const char* name) {
  std::string value = d.string(name);
  if (value.empty()) return {};
  const CodeMaker make =
      numberedcode([expand = d.expand, value](int n, int) { return expand(value, {n}); }, 1);
  return [make](int n) { return make(n, 0); };
}

}  // namespace

int usablecolours(const TerminalDescription& d, const char* nocolour) {
  if (nocolour != nullptr && *nocolour != '\0') return 0;
  if (d.string("setaf").empty() || d.string("setab").empty()) return 0;
  return std::max(0, d.number("colors"));
}

TerminalCodes codesfor(const TerminalDescription& d, int colours, bool onlcr) {
  TerminalCodes codes;
  codes.moveto = numberedcode(
      [expand = d.expand, cup = d.string("cup")](int row, int col) {
        return expand(cup, {row, col});
      },
      2);
  codes.torow = numbered(d, "vpa");
  codes.tocolumn = numbered(d, "hpa");
  codes.down = numbered(d, "cud");
  codes.up = numbered(d, "cuu");
  codes.right = numbered(d, "cuf");
  codes.left = numbered(d, "cub");
  codes.home = code(d, "home");
  codes.tostart = code(d, "cr");
  codes.down1 = code(d, "cud1");
  codes.up1 = code(d, "cuu1");
  codes.right1 = code(d, "cuf1");
  codes.left1 = code(d, "cub1");
  if (codes.down1 == "\n" && onlcr) codes.down1.clear();
  const bool colourful = colours > 0;
  const std::string setaf = colourful ? d.string("setaf") : std::string();
  // Terminals that know ECMA-48's "default foreground" say so with AX.
  const bool defaultfg = colourful && d.flag("AX");
  codes.foreground = [expand = d.expand, setaf, defaultfg](int colour) -> std::string {
    if (colour < 0) return defaultfg ? "\033[39m" : "";
    return setaf.empty() ? "" : expand(setaf, {colour});
  };
  if (colourful) codes.background = numbered(d, "setab");
  codes.clearpaints = d.flag("bce");
  codes.clear = code(d, "clear");
  codes.normal = code(d, "sgr0");
  if (colourful) codes.normalcolours = code(d, "op");
  codes.bold = code(d, "bold");
  // Standout where there is no reverse video: most often the same.
  codes.reverse = code(d, "rev");
  if (codes.reverse.empty()) codes.reverse = code(d, "smso");
  codes.linesetin = code(d, "smacs");
  codes.linesetout = code(d, "rmacs");
  codes.hidecursor = code(d, "civis");
  codes.showcursor = code(d, "cnorm");
  return codes;
}

std::vector<std::pair<std::string, uint16_t>> keysfor(const TerminalDescription& d) {
  static constexpr struct {
    const char* name;
    uint16_t key;
  } kNamed[] = {
      {"kcuu1", kKeyUp},         {"kcud1", kKeyDown}, {"kcub1", kKeyLeft},
      {"kcuf1", kKeyRight},      {"khome", kKeyHome}, {"kend", kKeyEnd},
      {"kpp", kKeyPgUp},         {"knp", kKeyPgDn},   {"kdch1", kKeyDelete},
      {"kich1", kKeyInsert},     {"kent", kKeyEnter}, {"kcbt", kKeyBackTab},
      {"ka1", kKeyHome},         {"ka3", kKeyPgUp},   {"kb2", kKeyKeypad5},
      {"kc1", kKeyEnd},          {"kc3", kKeyPgDn},   {"kf11", functionkey(11)},
      {"kf12", functionkey(12)},
  };
  std::vector<std::pair<std::string, uint16_t>> described;
  for (const auto& named : kNamed) described.emplace_back(d.string(named.name), named.key);
  for (int n = 1; n <= 10; ++n) {
    described.emplace_back(d.string(("kf" + std::to_string(n)).c_str()), functionkey(n));
  }
  return described;
}

Palette palettefor(const TerminalDescription& d, int colours, bool utf8) {
  const bool lineset = !d.string("smacs").empty();
  return terminalpalette(colours, utf8, lineset ? d.string("acsc") : std::string());
}

}  // namespace kvstage
