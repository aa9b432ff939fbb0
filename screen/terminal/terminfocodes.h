// A terminal description (terminfo) turned into what the frame writer, the
// key decoder and the palette use. Pure: the description is read through
// TerminalDescription, so any table stands in for it.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "screen/terminal/framewriter.h"

namespace kvstage {

// The entries of one terminal description.
struct TerminalDescription {
  // A string capability as the description holds it; empty where absent.
  std::function<std::string(const char* name)> string;
  // A boolean capability.
  std::function<bool(const char* name)> flag;
  // A numeric capability; -1 where absent.
  std::function<int(const char* name)> number;
  // A string capability with its parameters filled in (terminfo's %
  // expressions), and its padding ("$<5>") made what the terminal needs.
  std::function<std::string(const std::string& code, std::initializer_list<int> numbers)> expand;
};

// A code of fixed text around numbers in decimal, as most terminals' moves
// are: filled in without the expression language.
struct DecimalCode {
  std::vector<std::string> text;  // before each number sent, and after the last
  std::vector<int> which;         // by number sent: the number given it is, from 0
  std::vector<int> add;           // by number sent: added to it (%i)
  // code with numbers filled in.
  std::string operator()(std::initializer_list<int> numbers) const;
};

// code as a DecimalCode taking up to `numbers` numbers: none where it is of
// another form, or has delays, and must go through the description.
std::optional<DecimalCode> decimalcode(std::string_view code, int numbers);

// A colour code whose eight colours, eight bright ones and the rest each
// take a form of their own, as xterm's 256 colours do:
// "\E[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m".
// Filled in without the expression language.
struct RangedColourCode {
  std::string before;   // in every form, before the rest
  std::string lead[3];  // by form (below 8, below 16, the rest): before the number
  std::string after;    // in every form, after the number
  std::string operator()(int colour) const;
};

// code as a RangedColourCode: none where it is of another form, or has
// delays.
std::optional<RangedColourCode> rangedcolourcode(std::string_view code);

// code without the delays ("$<5>", "$<2*>") a terminal with flow control, or
// one too slow to need them, goes without; those it must have ("$<100/>")
// are kept.
std::string withoutdelays(const std::string& code);

// The colours to draw with: none where the user asks for none (nocolour,
// NO_COLOR's value, set and not empty, as no-color.org has it) or where the
// description cannot set both the foreground and the background; else its
// colour count.
int usablecolours(const TerminalDescription& description, const char* nocolour);

// The codes the frame writer sends, drawing with `colours` colours (from
// usablecolours). Where the terminal turns a line feed into CR LF
// (onlcr), a line feed is no move down in the same column.
TerminalCodes codesfor(const TerminalDescription& description, int colours, bool onlcr);

// Keys as the description names them, for sequences that no common form
// explains: every sequence with its key code, empty where it has none.
std::vector<std::pair<std::string, uint16_t>> keysfor(const TerminalDescription& description);

// The bytes that take the terminal for a full-screen program and give it
// back, for a terminal of `rows` rows: the alternate screen, a scroll region
// of the whole screen, normal attributes, no insert mode, wrapping at the
// margin as the description says the terminal does, the keypad sending what
// the description names, the screen cleared.
struct ScreenModes {
  // The alternate screen, taken first: the terminal may be asked about
  // itself there, before start or resume set the rest and clear it.
  std::string alternate;
  std::string start;   // the first time: with the line-drawing set enabled and meta mode
  std::string resume;  // again, after the terminal was given back for a stop
  std::string leave;   // the cursor at the bottom left, the normal screen and keypad back
  std::string keypad;  // the keypad sending what the description names
  std::string bell;    // the bell, or a flash of the screen where it has none
};
ScreenModes screenmodesfor(const TerminalDescription& description, int rows);

// How the PC's colours and glyphs show, with `colours` colours, in a UTF-8
// locale or not; the single lines come from the line-drawing set where the
// description has one.
Palette palettefor(const TerminalDescription& description, int colours, bool utf8);

}  // namespace kvstage
