/*
 * Turns the entries of a terminal description into output codes, screen setup bytes, key sequences
 * and a palette. Codes with numbers are parsed once, into a DecimalCode or a RangedColourCode, so
 * that later calls only join text and digits; a code neither parser takes goes through the
 * description's expand at each call. Except for moveto and foreground, which can always be called,
 * a code with numbers that the description lacks is an empty std::function, to be tested before
 * use. usablecolours gives the colour count that codesfor is to be called with.
 */
#include "screen/terminal/terminfocodes.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "screen/console/keys.h"
#include "screen/terminal/palette.h"

namespace kvstage {

namespace {

// A code without parameters, ready to send.
std::string code(const TerminalDescription& d, const char* name) {
  const std::string value = d.string(name);
  // An absent capability goes back as the empty string without a call to expand, so callers can
  // test the result with empty().
  return value.empty() ? value : d.expand(value, {});
}

// A code with one number, or none where the description has none. The
// frame writer makes it once for each number it sends.
std::function<std::string(int)> numbered(const TerminalDescription& d, const char* name) {
  std::string value = d.string(name);
  // An empty function tests false, which is how users see that the capability is absent; calling
  // it would throw std::bad_function_call.
  if (value.empty()) return {};
  // The order of the two parsers does not change the result: decimalcode refuses the %? that a
  // ranged colour code must have.
  if (std::optional<DecimalCode> decimal = decimalcode(value, 1)) {
    // Shared: the frame writer keeps copies of the codes.
    return [decimal = std::make_shared<const DecimalCode>(std::move(*decimal))](int n) {
      return (*decimal)({n});
    };
  }
  if (std::optional<RangedColourCode> ranged = rangedcolourcode(value)) {
    return [ranged = std::make_shared<const RangedColourCode>(std::move(*ranged))](int n) {
      return (*ranged)(n);
    };
  }
  // Captures copies of expand and of the code, so the function does not need d itself to stay
  // alive.
  return [expand = d.expand, value](int n) { return expand(value, {n}); };
}

void appenddecimal(std::string& out, unsigned n) {
  char digits[16];
  // Digits come out lowest first, so they are written backwards from the end of the buffer: 402
  // stores 2, then 0, then 4. Sixteen places are enough for the ten digits of the largest 32-bit
  // value.
  char* at = std::end(digits);
  // Testing after the first digit makes 0 come out as "0" and not as nothing.
  do {
    *--at = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  out.append(at, std::end(digits));
}

}  // namespace

// text holds one entry more than which and add. For "\033[%i%p1%d;%p2%dH" the texts are "\033[",
// ";" and "H", and both numbers have 1 added, so {4, 17} gives "\033[5;18H". The index into
// numbers is not checked: pass as many as decimalcode was told of.
std::string DecimalCode::operator()(std::initializer_list<int> numbers) const {
  std::string out = text[0];
  for (size_t k = 0; k < which.size(); ++k) {
    const int n = numbers.begin()[which[k]] + add[k];
    if (n < 0) {
      out.push_back('-');
      // Unsigned subtraction gives the right magnitude even for the lowest int, whose negation
      // would overflow.
      appenddecimal(out, 0U - static_cast<unsigned>(n));
    } else {
      appenddecimal(out, static_cast<unsigned>(n));
    }
    out += text[k + 1];
  }
  return out;
}

// Plain characters join the last text, each number opens a new one, and any other use of % refuses
// the whole code. An empty code is accepted, as one empty text without numbers, so callers must
// test for absence themselves.
std::optional<DecimalCode> decimalcode(std::string_view code, int numbers) {
  if (code.find("$<") != std::string_view::npos) return std::nullopt;
  DecimalCode decimal;
  decimal.text.emplace_back();
  bool increment = false;  // %i: the first two numbers from 1
  for (size_t at = 0; at < code.size(); ++at) {
    if (code[at] != '%') {
      decimal.text.back().push_back(code[at]);
      continue;
    }
    const std::string_view rest = code.substr(at + 1);
    if (rest.starts_with("%")) {
      decimal.text.back().push_back('%');
      at += 1;
    } else if (rest.starts_with("i") && decimal.which.empty()) {
      // Taken only before the first number, because the add of a number already parsed is not
      // changed afterwards; a later %i refuses the code.
      increment = true;
      at += 1;
    } else if (rest.size() >= 4 && rest[0] == 'p' && rest[1] >= '1' && rest[1] < '1' + numbers &&
               rest.substr(2, 2) == "%d") {
      const int which = rest[1] - '1';
      decimal.which.push_back(which);
      decimal.add.push_back(increment && which < 2 ? 1 : 0);
      decimal.text.emplace_back();
      // Four steps lead from the first % to the d of "%p1%d"; the loop's own step then passes it.
      at += 4;
    } else {
      return std::nullopt;
    }
  }
  return decimal;
}

std::string RangedColourCode::operator()(int colour) const {
  // Negative colours fall in the first form too. With xterm's code, 12 takes the second form and
  // becomes 4 after "9", giving "\033[94m", while 200 stays whole after "38;5;".
  const int form = colour < 8 ? 0 : colour < 16 ? 1 : 2;
  const int n = form == 1 ? colour - 8 : colour;
  std::string out = before + lead[form];
  if (n < 0) {
    out.push_back('-');
    appenddecimal(out, 0U - static_cast<unsigned>(n));
  } else {
    appenddecimal(out, static_cast<unsigned>(n));
  }
  out += after;
  return out;
}

std::optional<RangedColourCode> rangedcolourcode(std::string_view code) {
  // The parts between the texts, in order; the texts hold no '%' and no delay.
  static constexpr std::string_view kParts[] = {"%?%p1%{8}%<%t", "%p1%d%e%p1%{16}%<%t",
                                                "%p1%{8}%-%d%e", "%p1%d%;"};
  if (code.find("$<") != std::string_view::npos) return std::nullopt;
  std::string_view texts[5];
  size_t from = 0;
  // Each part is looked for after the end of the one before, and what lies between becomes a text.
  // xterm's foreground code leaves "\033[", "3", "9", "38;5;" and "m".
  for (size_t k = 0; k < std::size(kParts); ++k) {
    const size_t at = code.find(kParts[k], from);
    if (at == std::string_view::npos) return std::nullopt;
    texts[k] = code.substr(from, at - from);
    from = at + kParts[k].size();
  }
  texts[4] = code.substr(from);
  // A % left in a text means an operator the fixed parts do not cover, so the code must go through
  // expand.
  for (const std::string_view text : texts) {
    if (text.find('%') != std::string_view::npos) return std::nullopt;
  }
  RangedColourCode ranged;
  ranged.before = texts[0];
  for (size_t k = 0; k < 3; ++k) ranged.lead[k] = texts[k + 1];
  ranged.after = texts[4];
  return ranged;
}

std::string withoutdelays(const std::string& code) {
  std::string kept;
  size_t from = 0;
  // from marks the start of what is not yet copied. A kept delay leaves it alone, so its bytes go
  // out with the next piece or the tail.
  for (size_t at = code.find("$<"); at != std::string::npos; at = code.find("$<", at + 2)) {
    const size_t end = code.find('>', at + 2);
    if (end == std::string::npos) break;
    const std::string_view delay(code.data() + at + 2, end - at - 2);
    const bool wellformed =
        !delay.empty() && delay.find_first_not_of("0123456789.*/") == delay.npos;
    if (!wellformed || delay.find('/') != delay.npos) continue;
    kept.append(code, from, at - from);
    from = end + 1;
    // The loop searches from at + 2, which is now just past the '>'.
    at = end - 1;
  }
  kept.append(code, from);
  return kept;
}

int usablecolours(const TerminalDescription& d, const char* nocolour) {
  if (nocolour != nullptr && *nocolour != '\0') return 0;
  if (d.string("setaf").empty() || d.string("setab").empty()) return 0;
  // An absent count reads as -1 and becomes 0.
  return std::max(0, d.number("colors"));
}

TerminalCodes codesfor(const TerminalDescription& d, int colours, bool onlcr) {
  TerminalCodes codes;
  // The test for an empty cup is needed because decimalcode accepts an empty code.
  if (std::optional<DecimalCode> cup = decimalcode(d.string("cup"), 2);
      cup && !d.string("cup").empty()) {
    codes.moveto = [cup = std::make_shared<const DecimalCode>(std::move(*cup))](int row, int col) {
      return (*cup)({row, col});
    };
  } else {
    codes.moveto = [expand = d.expand, cup = d.string("cup")](int row, int col) {
      return expand(cup, {row, col});
    };
  }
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
  // Cleared, the code counts as absent; sent as CR LF it would also move the cursor to the first
  // column.
  if (codes.down1 == "\n" && onlcr) codes.down1.clear();
  const bool colourful = colours > 0;
  const std::function<std::string(int)> setaf =
      colourful ? numbered(d, "setaf") : std::function<std::string(int)>();
  // Terminals that know ECMA-48's "default foreground" say so with AX.
  const bool defaultfg = colourful && d.flag("AX");
  // Negative colours ask for the default foreground. The function is set even without colours and
  // then returns empty strings.
  codes.foreground = [setaf, defaultfg](int colour) -> std::string {
    if (colour < 0) return defaultfg ? "\033[39m" : "";
    return setaf ? setaf(colour) : "";
  };
  if (colourful) codes.background = numbered(d, "setab");
  codes.clearpaints = d.flag("bce");
  codes.clear = code(d, "clear");
  codes.cleareol = code(d, "el");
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

ScreenModes screenmodesfor(const TerminalDescription& d, int rows) {
  const auto place = [&](int row, int col) {
    const std::string cup = d.string("cup");
    return cup.empty() ? cup : d.expand(cup, {row, col});
  };
  std::string screen;
  // Scroll region rows count from 0, so 50 rows give 0 to 49.
  if (const std::string csr = d.string("csr"); !csr.empty()) {
    screen += d.expand(csr, {0, rows - 1});
  }
  // Attributes off: at once where the terminal can, else one at a time.
  if (const std::string sgr0 = code(d, "sgr0"); !sgr0.empty()) {
    screen += sgr0;
  } else {
    screen += code(d, "rmacs") + code(d, "rmso") + code(d, "rmul");
  }
  screen += code(d, "rmir");
  // Either code is sent only when both are described.
  if (const std::string smam = code(d, "smam"), rmam = code(d, "rmam");
      !smam.empty() && !rmam.empty()) {
    screen += d.flag("am") ? smam : rmam;
  }
  std::string clear = code(d, "clear");
  if (clear.empty()) {
    const std::string home = code(d, "home");
    if (const std::string ed = code(d, "ed"); !ed.empty()) {
      clear = (home.empty() ? place(0, 0) : home) + ed;
    } else if (const std::string el = code(d, "el"); !el.empty()) {
      // Without a way to clear the screen or to its end, each row is cleared by itself, and the
      // cursor is then brought back to the top left.
      for (int row = 0; row < rows; ++row) clear += place(row, 0) + el;
      clear += home.empty() ? place(0, 0) : home;
    }
  }
  ScreenModes modes;
  modes.alternate = code(d, "smcup");
  modes.keypad = code(d, "smkx");
  modes.bell = code(d, "bel");
  if (modes.bell.empty()) modes.bell = code(d, "flash");
  modes.start = code(d, "enacs") + screen + modes.keypad + code(d, "smm") + clear;
  // Leaves out enacs, the keypad and smm, which only start sends.
  modes.resume = screen + clear;
  // The carriage return puts the terminal's own count of the column right,
  // for tabs after the program.
  modes.leave = place(rows - 1, 0) + code(d, "rmcup") + "\r" + code(d, "rmkx");
  return modes;
}

std::vector<std::pair<std::string, uint16_t>> keysfor(const TerminalDescription& d) {
  static constexpr struct {
    const char* name;
    uint16_t key;
  } kNamed[] = {
      {"kcuu1", kKeyUp},         {"kcud1", kKeyDown},       {"kcub1", kKeyLeft},
      {"kcuf1", kKeyRight},      {"khome", kKeyHome},       {"kend", kKeyEnd},
      {"kpp", kKeyPgUp},         {"knp", kKeyPgDn},         {"kdch1", kKeyDelete},
      {"kich1", kKeyInsert},     {"kent", kKeyEnter},       {"kcbt", kKeyBackTab},
      {"ka1", kKeyHome},         {"ka3", kKeyPgUp},         {"kb2", kKeyKeypad5},
      {"kc1", kKeyEnd},          {"kc3", kKeyPgDn},         {"kf11", functionkey(11)},
      {"kf12", functionkey(12)}, {"kf1", functionkey(1)},   {"kf2", functionkey(2)},
      {"kf3", functionkey(3)},   {"kf4", functionkey(4)},   {"kf5", functionkey(5)},
      {"kf6", functionkey(6)},   {"kf7", functionkey(7)},   {"kf8", functionkey(8)},
      {"kf9", functionkey(9)},   {"kf10", functionkey(10)},
  };
  std::vector<std::pair<std::string, uint16_t>> described;
  described.reserve(std::size(kNamed));
  // Absent keys stay in the list with an empty sequence, and one key code can come up twice, as
  // kKeyHome does for khome and ka1; users must allow for both.
  for (const auto& named : kNamed) described.emplace_back(d.string(named.name), named.key);
  return described;
}

Palette palettefor(const TerminalDescription& d, int colours, bool utf8) {
  // acsc is of use only if the set can be entered, so without smacs the palette gets an empty map.
  const bool lineset = !d.string("smacs").empty();
  return terminalpalette(colours, utf8, lineset ? d.string("acsc") : std::string());
}

}  // namespace kvstage
