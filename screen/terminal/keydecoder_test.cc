/*
 * Feeds terminal byte strings to a KeyDecoder and compares the events it appends with expected
 * ones, first for the bytes themselves and then for the silence simulated by expire. The rows of
 * one table run through two parameterised tests, one feeding the string whole and one byte by
 * byte, with a new decoder for each row so that no state carries over. Further tests cover
 * sequences taken from a terminal description, the length of the Esc wait, and a sequence that
 * does not end for a long time.
 */
#include "screen/terminal/keydecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "screen/console/keys.h"

namespace kvstage {

// GoogleTest finds PrintTo through the namespace of its argument, so this one has to stay in
// kvstage beside KeyEvent; inside the unnamed namespace below it would not be found.
void PrintTo(const KeyEvent& e, std::ostream* os) {
  switch (e.kind) {
    // Codes print in hex to match the constants below (F1 reads 3b00), and the stream goes back to
    // decimal because the setting would otherwise stick for later numbers.
    case KeyEvent::Kind::key:
      *os << "key " << std::hex << e.key << std::dec;
      return;
    // Widened to int, since a stream writes a uint8_t as a raw character.
    case KeyEvent::Kind::ctrl:
      *os << "ctrl byte " << int{e.byte};
      return;
    case KeyEvent::Kind::click:
      *os << "click " << e.x << "," << e.y;
      return;
    case KeyEvent::Kind::kittyflags:
      *os << "kitty flags " << e.flags;
      return;
    case KeyEvent::Kind::attributes:
      *os << "device attributes";
      return;
  }
}

namespace {

// These builders leave the fields they don't name at their defaults. KeyEvent compares all its
// fields, so an event with a stray x or flags value fails even when its kind and key are right.
KeyEvent k(uint16_t code) { return KeyEvent{.key = code}; }
KeyEvent ctrl(uint8_t b) { return KeyEvent{.kind = KeyEvent::Kind::ctrl, .byte = b}; }
KeyEvent click(int x, int y) { return KeyEvent{.kind = KeyEvent::Kind::click, .x = x, .y = y}; }
KeyEvent flags(int f) { return KeyEvent{.kind = KeyEvent::Kind::kittyflags, .flags = f}; }
const KeyEvent kAttributes{.kind = KeyEvent::Kind::attributes};

// The scan code is in the high byte and the low byte is zero. F1 to F5 run on from 0x3B, but F12
// does not continue that run, so a code can't always be had by adding to F1.
constexpr uint16_t kF1 = 0x3B00;
constexpr uint16_t kF3 = 0x3D00;
constexpr uint16_t kF5 = 0x3F00;
constexpr uint16_t kF12 = 0x8600;
constexpr uint16_t kInsert = 0x5200;
constexpr uint16_t kKeypad5 = 0x4C00;
// The same value as kKeyAltEsc in sequencekeys.h; the two must agree.
constexpr uint16_t kAltEsc = 0x0100;

// The name also becomes the test's name once all but letters and digits are dropped, so it must
// stay unique after that. A plain literal given for bytes ends at its first NUL.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::vector<KeyEvent> events;        // after the bytes, before any silence
  std::vector<KeyEvent> expired = {};  // what the silence after them adds
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Each of the three values is sent as one byte, 32 higher: button 0 at 12,7 gives the bytes 32, 44
// and 39. A coordinate therefore can't pass 223; 200 becomes 232, which still fits.
std::string x10(int button, int x, int y) {
  return std::string("\x1b[M") + static_cast<char>(button + 32) + static_cast<char>(x + 32) +
         static_cast<char>(y + 32);
}

// A hex escape takes in every hex digit after it, so an Esc followed by a digit is split into two
// literals, as in AltDigit. Modifier numbers are one more than their bits (Shift 1, Alt 2, Ctrl
// 4): 7 in KittyCtrlAltX is 6, Ctrl and Alt, and turns x into 0x18. Mouse buttons add 32 for
// motion and 64 for the wheel, so 35 is motion and 65 a notch down. An event with key 0 means a
// sequence was recognised as ended but has no key, while an empty list means nothing is reported.
const DecodeCase kCases[] = {
    // Plain bytes.
    {"Digit", "7", {k(charkey('7'))}},
    {"Enter", "\r", {k(kKeyEnter)}},
    {"Delete byte is Backspace", "\x7f", {k(kKeyBackspace)}},
    {"CtrlL", "\x0c", {k(kKeyCtrlL)}},
    {"HighByte", "\xe9", {k(0x00E9)}},
    // Esc and Alt.
    {"LoneEsc waits for the silence", "\x1b", {}, {k(kKeyEsc)}},
    {"AltX", "\x1bx", {k(altkey('x'))}},
    {"AltDigit",
     "\x1b"
     "2",
     {k(altkey('2'))}},
    {"EscEsc is two Escs", "\x1b\x1b", {}, {k(kKeyEsc), k(kKeyEsc)}},
    {"ThreeEscs", "\x1b\x1b\x1b", {k(kKeyEsc)}, {k(kKeyEsc), k(kKeyEsc)}},
    {"EscThenAltDigit",
     "\x1b\x1b"
     "5",
     {k(kKeyEsc), k(altkey('5'))}},
    {"AltWithArrow", "\x1b\x1b[A", {k(kAltEsc)}},
    {"AltWithSs3Arrow", "\x1b\x1bOA", {k(kAltEsc)}},
    // Arrows in both cursor-key modes, with modifiers, rxvt's forms.
    {"UpNormal", "\x1b[A", {k(kKeyUp)}},
    {"UpApplication", "\x1bOA", {k(kKeyUp)}},
    {"DownNormal", "\x1b[B", {k(kKeyDown)}},
    {"DownApplication", "\x1bOB", {k(kKeyDown)}},
    {"LeftNormal", "\x1b[D", {k(kKeyLeft)}},
    {"LeftApplication", "\x1bOD", {k(kKeyLeft)}},
    {"RightNormal", "\x1b[C", {k(kKeyRight)}},
    {"RightApplication", "\x1bOC", {k(kKeyRight)}},
    {"ShiftUp", "\x1b[1;2A", {k(kKeyUp)}},
    {"CtrlLeft", "\x1b[1;5D", {k(kKeyLeft)}},
    {"AltCtrlShiftRight", "\x1b[1;8C", {k(kKeyRight)}},
    {"KittyStyleModifiedDown", "\x1b[1;3:1B", {k(kKeyDown)}},
    {"RxvtShiftUp", "\x1b[a", {k(kKeyUp)}},
    {"RxvtCtrlDown", "\x1bOb", {k(kKeyDown)}},
    // Home, End, PgUp, PgDn, Delete, Insert in every common form.
    {"HomeCsiH", "\x1b[H", {k(kKeyHome)}},
    {"HomeSs3H", "\x1bOH", {k(kKeyHome)}},
    {"HomeTilde1", "\x1b[1~", {k(kKeyHome)}},
    {"HomeTilde7", "\x1b[7~", {k(kKeyHome)}},
    {"EndCsiF", "\x1b[F", {k(kKeyEnd)}},
    {"EndSs3F", "\x1bOF", {k(kKeyEnd)}},
    {"EndTilde4", "\x1b[4~", {k(kKeyEnd)}},
    {"EndTilde8", "\x1b[8~", {k(kKeyEnd)}},
    {"CtrlHome", "\x1b[1;5H", {k(kKeyHome)}},
    {"ShiftEnd", "\x1b[1;2F", {k(kKeyEnd)}},
    {"PgUp", "\x1b[5~", {k(kKeyPgUp)}},
    {"PgDn", "\x1b[6~", {k(kKeyPgDn)}},
    {"AltPgUp", "\x1b[5;3~", {k(kKeyPgUp)}},
    {"CtrlPgDn", "\x1b[6;5~", {k(kKeyPgDn)}},
    {"Delete", "\x1b[3~", {k(kKeyDelete)}},
    {"ShiftDelete", "\x1b[3;2~", {k(kKeyDelete)}},
    {"RxvtShiftDelete", "\x1b[3$", {k(kKeyDelete)}},
    {"RxvtCtrlHome", "\x1b[7^", {k(kKeyHome)}},
    {"RxvtCtrlShiftEnd", "\x1b[8@", {k(kKeyEnd)}},
    {"Insert", "\x1b[2~", {k(kInsert)}},
    // The keypad: application mode, NumLock off (as cursor keys), Linux.
    {"KeypadDigit", "\x1bOr", {k(charkey('2'))}},
    {"KeypadZero", "\x1bOp", {k(charkey('0'))}},
    {"KeypadEnter", "\x1bOM", {k(kKeyEnter)}},
    {"KeypadPlus", "\x1bOk", {k(charkey('+'))}},
    {"KeypadPoint", "\x1bOn", {k(charkey('.'))}},
    {"KeypadBeginXterm", "\x1b[E", {k(kKeypad5)}},
    {"KeypadBeginSs3", "\x1bOE", {k(kKeypad5)}},
    {"KeypadBeginLinux", "\x1b[G", {k(kKeypad5)}},
    // Function keys.
    {"F1Ss3", "\x1bOP", {k(kF1)}},
    {"F1Linux", "\x1b[[A", {k(kF1)}},
    {"F5Linux", "\x1b[[E", {k(kF5)}},
    {"F3Modified", "\x1b[1;2R", {k(kF3)}},
    {"F5Tilde", "\x1b[15~", {k(kF5)}},
    {"F12Tilde", "\x1b[24~", {k(kF12)}},
    {"UnknownTilde", "\x1b[99~", {k(0)}},
    {"BackTab", "\x1b[Z", {k(0x0F00)}},
    // The kitty keyboard protocol with flag 1: as the legacy bytes would be.
    {"KittyEsc", "\x1b[27u", {k(kKeyEsc)}},
    {"KittyShiftEsc", "\x1b[27;2u", {k(kKeyEsc)}},
    {"KittyAltEsc", "\x1b[27;3u", {k(kAltEsc)}},
    {"ModifyOtherKeysAltEsc", "\x1b[27;3;27~", {k(kAltEsc)}},
    {"KittyAltX", "\x1b[120;3u", {k(altkey('x'))}},
    {"KittyShiftAltX", "\x1b[120;4u", {k(altkey('X'))}},
    {"KittyCtrlAltX", "\x1b[120;7u", {k(altkey(0x18))}},
    {"KittyCtrlL", "\x1b[108;5u", {ctrl(0x0C)}},
    {"KittyCtrlH", "\x1b[104;5u", {ctrl(0x08)}},
    {"KittyCtrlM", "\x1b[109;5u", {ctrl(0x0D)}},
    {"KittyCtrlC", "\x1b[99;5u", {ctrl(0x03)}},
    {"KittyCtrlShiftZ", "\x1b[122;6u", {ctrl(0x1A)}},
    {"KittyCtrlBackslash", "\x1b[92;5u", {ctrl(0x1C)}},
    {"KittyCtrlBracket", "\x1b[91;5u", {ctrl(0x1B)}},
    {"KittyCtrlSpace", "\x1b[32;5u", {ctrl(0x00)}},
    {"KittyCtrlDigitLeftAlone", "\x1b[49;5u", {k(charkey('1'))}},
    {"KittyCtrlEight", "\x1b[56;5u", {ctrl(0x7F)}},
    {"KittyAltEnter", "\x1b[13;3u", {k(altkey(13))}},
    {"KittyShiftEnter", "\x1b[13;2u", {k(kKeyEnter)}},
    {"KittyCtrlBackspace", "\x1b[127;5u", {k(kKeyBackspace)}},
    {"KittyShiftTab", "\x1b[9;2u", {k(0x0F00)}},
    {"KittyPlainLetter", "\x1b[114u", {k(charkey('r'))}},
    {"KittyShiftedLetter", "\x1b[114;2u", {k(charkey('R'))}},
    {"KittyAlternateKeys", "\x1b[114:82;2u", {k(charkey('R'))}},
    {"KittyRepeat", "\x1b[108;5:2u", {ctrl(0x0C)}},
    {"KittyRelease", "\x1b[108;5:3u", {}},
    {"KittyKeypadDigit", "\x1b[57400u", {k(charkey('1'))}},
    {"KittyKeypadEnter", "\x1b[57414u", {k(kKeyEnter)}},
    {"KittyKeypadUp", "\x1b[57419u", {k(kKeyUp)}},
    {"KittyKeypadDown", "\x1b[57420;2u", {k(kKeyDown)}},
    {"KittyKeypadHome", "\x1b[57423u", {k(kKeyHome)}},
    {"KittyKeypadEnd", "\x1b[57424u", {k(kKeyEnd)}},
    {"KittyKeypadPgUp", "\x1b[57421u", {k(kKeyPgUp)}},
    {"KittyKeypadDelete", "\x1b[57426u", {k(kKeyDelete)}},
    {"KittyKeypadBegin", "\x1b[57427u", {k(kKeypad5)}},
    {"KittyCapsLockIsNothing", "\x1b[57358u", {}},
    {"KittyLeftShiftIsNothing", "\x1b[57441;2u", {}},
    {"KittyNonAscii", "\x1b[233;3u", {k(0)}},
    {"ModifyOtherKeysCtrlL", "\x1b[27;5;108~", {ctrl(0x0C)}},
    // Mouse reports: SGR, then the three-byte form.
    {"SgrPress", "\x1b[<0;12;7M", {click(12, 7)}},
    {"SgrPressLarge", "\x1b[<0;250;300M", {click(250, 300)}},
    {"SgrPressWithCtrl", "\x1b[<16;3;4M", {click(3, 4)}},
    {"SgrRelease", "\x1b[<0;12;7m", {}},
    {"SgrMiddle", "\x1b[<1;12;7M", {}},
    {"SgrRight", "\x1b[<2;12;7M", {}},
    {"SgrDrag", "\x1b[<32;13;7M", {}},
    {"SgrMotion", "\x1b[<35;13;7M", {}},
    {"SgrWheelUp", "\x1b[<64;12;7M", {k(kKeyUp)}},
    {"SgrWheelDown", "\x1b[<65;12;7M", {k(kKeyDown)}},
    {"SgrWheelSideways", "\x1b[<66;12;7M", {}},
    {"SgrButton8", "\x1b[<128;12;7M", {}},
    {"X10Press", x10(0, 12, 7), {click(12, 7)}},
    {"X10PressFarRight", x10(0, 200, 40), {click(200, 40)}},
    {"X10Release", x10(3, 12, 7), {}},
    {"X10Right", x10(2, 12, 7), {}},
    {"X10WheelUp", x10(64, 12, 7), {k(kKeyUp)}},
    {"X10WheelDown", x10(65, 12, 7), {k(kKeyDown)}},
    {"X10Drag", x10(32, 12, 7), {}},
    {"TwoWheelNotches", "\x1b[<65;1;1M\x1b[<65;1;1M", {k(kKeyDown), k(kKeyDown)}},
    // Answers to the queries are never keys.
    {"KittyFlagsZero", "\x1b[?0u", {flags(0)}},
    {"KittyFlagsOne", "\x1b[?1u", {flags(1)}},
    {"KittyFlagsBare", "\x1b[?u", {flags(0)}},
    {"DeviceAttributes", "\x1b[?62;22c", {kAttributes}},
    {"DeviceAttributesVt100", "\x1b[?1;2c", {kAttributes}},
    {"SecondaryAttributes", "\x1b[>41;3;0c", {}},
    {"ModeReport", "\x1b[?1000;2$y", {}},
    {"FocusIn", "\x1b[I", {}},
    {"PasteMarks", "\x1b[200~x\x1b[201~", {k(charkey('x'))}},
    {"AnswersAndKeys", "\x1b[?0u\x1b[?62c2", {flags(0), kAttributes, k(charkey('2'))}},
    {"EscThenAnswer", "\x1b\x1b[?62;22c", {k(kKeyEsc), kAttributes}},
    {"EscThenKittyAnswer", "\x1b\x1b[?1u", {k(kKeyEsc), flags(1)}},
    {"EscThenClick", "\x1b\x1b[<0;5;6M", {k(kKeyEsc), click(5, 6)}},
    {"EscThenX10Click", "\x1b\x1b" + x10(0, 5, 6).substr(1), {k(kKeyEsc), click(5, 6)}},
    // Broken and unknown sequences: swallowed whole, never typed.
    {"UnknownCsi", "\x1b[5;5z", {k(0)}},
    {"UnknownSs3", "\x1bOz", {k(0)}},
    {"UnfinishedCsi", "\x1b[1;2", {}, {k(0)}},
    {"UnfinishedAltBracket", "\x1b[", {}, {k(0)}},
    {"UnfinishedMouse", "\x1b[M!", {}, {}},
    {"EscBreaksASequence", "\x1b[12\x1b[B", {k(kKeyDown)}},
    {"ControlByteBreaksASequence", "\x1b[12\r", {k(kKeyEnter)}},
    {"LongSequence", "\x1b[" + std::string(500, '1') + "A", {k(0)}},
    {"LongSequenceThenKey", "\x1b[" + std::string(500, ';') + "~3", {k(0), k(charkey('3'))}},
};

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesTheKeysOfTheBytes) {
  const DecodeCase& c = GetParam();
  KeyDecoder d;
  std::vector<KeyEvent> events;
  d.feed(c.bytes, events);
  // Checked before expire runs, so a lone Esc must not have been reported yet.
  EXPECT_EQ(events, c.events);
  // A vector of its own keeps what the silence adds apart from what the bytes gave. For rows
  // without an expired list, this also checks that silence adds nothing after a finished sequence.
  std::vector<KeyEvent> expired;
  d.expire(expired);
  EXPECT_EQ(expired, c.expired);
  // Holds even for UnfinishedMouse, where the held bytes are dropped without any event.
  EXPECT_FALSE(d.pending());
}

// The bytes of one report may come in reads of their own: nothing is decided
// before the last byte, and the result is the same.
TEST_P(Decode, GivesTheSameKeysByteByByte) {
  const DecodeCase& c = GetParam();
  KeyDecoder d;
  std::vector<KeyEvent> events;
  // The same vector goes into each call, so feed has to append to it; if it cleared it, a row such
  // as AnswersAndKeys would keep only its last event.
  for (const char b : c.bytes) {
    d.feed(static_cast<uint8_t>(b), events);
  }
  EXPECT_EQ(events, c.events);
  // Only rows that are a single sequence qualify: one event, and one Esc at the start. With a
  // second Esc an event may rightly come before the last byte, as in ThreeEscs. For UpNormal the
  // part fed below is Esc and the bracket, without the A.
  if (c.events.size() == 1 && c.bytes.size() > 1 && c.bytes[0] == '\x1b' &&
      std::count(c.bytes.begin(), c.bytes.end(), '\x1b') == 1) {
    KeyDecoder split;
    std::vector<KeyEvent> before;
    split.feed(std::string_view(c.bytes).substr(0, c.bytes.size() - 1), before);
    // Both checks are needed: an empty result alone would also fit a decoder that had thrown the
    // prefix away.
    EXPECT_TRUE(before.empty());
    EXPECT_TRUE(split.pending());
  }
}

// GoogleTest takes no spaces in a parameterised test's name and rejects duplicates, so "EscEsc is
// two Escs" turns into EscEscistwoEscs.
INSTANTIATE_TEST_SUITE_P(Table, Decode, testing::ValuesIn(kCases), [](const auto& p) {
  std::string name;
  for (const char ch : std::string(p.param.name)) {
    // isalnum is undefined for negative values, which a plain char may hold.
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
  }
  return name;
});

// What the terminal description names explains sequences no common form
// does; the common forms stay (xterm names its keypad digits' sequences
// as the keypad's corners); single bytes and what does not start with ESC
// keep the byte's own meaning.
TEST(DecodeDescribed, TheDescriptionsKeysExplainWhatNoCommonFormDoes) {
  KeyDecoder d;
  // Some of these deliberately clash with a common form or are single bytes, to show that such
  // definitions lose.
  d.definekeys({{"\x1b[25$", kKeyEnd},
                {"\x1bOw", kKeyHome},
                {"\x1b[[Z", kKeyPgUp},
                {"\x1b[3~", kKeyHome},
                {"\x08", kKeyLeft},
                {"k", kKeyUp}});
  // Esc O w stays the digit 7 and 3~ stays Delete despite their definitions. An extra Esc before a
  // described sequence gives Alt-Esc, as it does before an arrow, and 26$ gives key 0 because only
  // 25$ was defined.
  const struct {
    std::string bytes;
    KeyEvent event;
  } cases[] = {
      {"\x1b[25$", k(kKeyEnd)},     {"\x1b[[Z", k(kKeyPgUp)},   {"\x1bOw", k(charkey('7'))},
      {"\x1b[3~", k(kKeyDelete)},   {"\x08", k(kKeyBackspace)}, {"k", k(charkey('k'))},
      {"\x1b\x1b[25$", k(kAltEsc)}, {"\x1b[26$", k(0)},
  };
  // One decoder serves all the cases, so each sequence must leave it ready for the next.
  for (const auto& c : cases) {
    std::vector<KeyEvent> events;
    d.feed(c.bytes, events);
    EXPECT_EQ(events, std::vector<KeyEvent>{c.event}) << testing::PrintToString(c.bytes);
  }
}

TEST(EscDelay, CountsOnlyAsAWholeNumberUpToTenSeconds) {
  // Anything but plain digits from 0 to 10000 falls back to the second argument, here 20. Signs,
  // spaces and fractions are refused rather than cut off, and 0100 is read as decimal 100, not as
  // octal.
  const struct {
    const char* value;
    int ms;
  } cases[] = {
      {nullptr, 20}, {"", 20},      {"abc", 20},
      {"-1", 20},    {"10001", 20}, {"99999999999", 20},
      {" 5", 20},    {"5 ", 20},    {"1.5", 20},
      {"+5", 20},    {"0", 0},      {"5", 5},
      {"100", 100},  {"0100", 100}, {"10000", 10000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escdelayms(c.value, 20), c.ms) << (c.value == nullptr ? "unset" : c.value);
  }
}

// In a remote session the network may split a key's bytes: the wait is
// longer there, unless ESCDELAY says otherwise.
TEST(EscDelay, LongerInARemoteSessionUnlessSet) {
  const char* const conn = "192.0.2.1 50000 192.0.2.2 22";
  // Either sign of a remote session raises the default from 20 to 100, and both together raise it
  // no further. A value that can't be used, such as abc, counts as unset and so gets the remote
  // default. A valid 20 stays 20 in a remote session, so it must not be taken for the unset case.
  const struct {
    const char* escdelay;
    const char* sshconnection;
    const char* sshtty;
    int ms;
  } cases[] = {
      {nullptr, nullptr, nullptr, 20},
      {nullptr, conn, nullptr, 100},
      {nullptr, nullptr, "/dev/pts/3", 100},
      {nullptr, conn, "/dev/pts/3", 100},
      {nullptr, "", "", 20},  // empty is as unset
      {"", conn, nullptr, 100},
      {"abc", nullptr, "/dev/pts/3", 100},
      {"5", conn, "/dev/pts/3", 5},
      {"0", conn, nullptr, 0},
      {"1200", nullptr, nullptr, 1200},
      {"20", nullptr, "/dev/pts/3", 20},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escwaitms(c.escdelay, c.sshconnection, c.sshtty), c.ms)
        << (c.escdelay ? c.escdelay : "unset") << " / "
        << (c.sshconnection ? c.sshconnection : "unset") << " / "
        << (c.sshtty ? c.sshtty : "unset");
  }
}

// An endless sequence keeps no more than a bounded amount of it.
TEST(DecodeEndless, StaysPendingWithoutGrowingAndEndsWithItsFinalByte) {
  KeyDecoder d;
  std::vector<KeyEvent> events;
  d.feed("\x1b[", events);
  // 200,000 parameter bytes, none of which can end the sequence.
  for (int i = 0; i < 100000; ++i) d.feed("1;", events);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(d.pending());
  // A alone would make this an Up key, but an overlong sequence gives one event with key 0, and
  // its final byte still has to end it.
  d.feed("A", events);
  EXPECT_EQ(events, std::vector<KeyEvent>{k(0)});
  EXPECT_FALSE(d.pending());
}

}  // namespace
}  // namespace kvstage
