#include "screen/terminal/keydecoder.h"

#include <algorithm>

#include "screen/console/keys.h"

namespace kvstage {

namespace {

// Longer sequences are read to their end but not kept: nothing a terminal
// sends for a key or an answer is this long.
constexpr size_t kLongestSequence = 64;

constexpr uint16_t kKeyAltEsc = 0x0100;  // also Alt with a function key

KeyEvent key(uint16_t code) { return KeyEvent{.key = code}; }

// The numbers of a control sequence: fields split by ';', each with
// sub-fields split by ':'. A missing number is -1.
struct Params {
  std::vector<std::vector<int>> fields;

  explicit Params(std::string_view text) {
    fields.emplace_back(1, -1);
    for (const char c : text) {
      if (c == ';') {
        fields.emplace_back(1, -1);
      } else if (c == ':') {
        fields.back().push_back(-1);
      } else if (c >= '0' && c <= '9') {
        int& n = fields.back().back();
        n = std::min(n < 0 ? 0 : n, 100000000) * 10 + (c - '0');
      }
    }
  }
  int get(size_t field, size_t sub = 0, int otherwise = -1) const {
    if (field >= fields.size() || sub >= fields[field].size()) return otherwise;
    const int n = fields[field][sub];
    return n < 0 ? otherwise : n;
  }
};

// The key of an "ESC [ n ~" sequence (and rxvt's "$", "^" and "@" forms).
uint16_t tildekey(int n) {
  switch (n) {
    case 1:
    case 7:
      return kKeyHome;
    case 2:
      return kKeyInsert;
    case 3:
      return kKeyDelete;
    case 4:
    case 8:
      return kKeyEnd;
    case 5:
      return kKeyPgUp;
    case 6:
      return kKeyPgDn;
    default:
      break;
  }
  if (n >= 11 && n <= 15) return functionkey(n - 10);
  if (n >= 17 && n <= 21) return functionkey(n - 11);
  if (n == 23 || n == 24) return functionkey(n - 12);
  return 0;
}

// The key of a final byte shared by "ESC [" and "ESC O" sequences.
uint16_t cursorkey(uint8_t final) {
  switch (final) {
    case 'A':
    case 'a':  // rxvt: with Shift or Ctrl
      return kKeyUp;
    case 'B':
    case 'b':
      return kKeyDown;
    case 'C':
    case 'c':
      return kKeyRight;
    case 'D':
    case 'd':
      return kKeyLeft;
    case 'H':
      return kKeyHome;
    case 'F':
      return kKeyEnd;
    case 'E':
      return kKeyKeypad5;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return functionkey(final - 'P' + 1);
    default:
      return 0;
  }
}

// The keypad's keys in the kitty keyboard protocol's private code points:
// each as the character or key it types.
constexpr int kKittyKeypadFirst = 57399;
constexpr int kKittyKeypadLast = 57427;
constexpr uint16_t kKittyKeypad[] = {
    '0',      '1',     '2',        '3',        '4',         '5',      '6',      '7',
    '8',      '9',     '.',        '/',        '*',         '-',      '+',      '\r',
    '=',      ',',     kKeyLeft,   kKeyRight,  kKeyUp,      kKeyDown, kKeyPgUp, kKeyPgDn,
    kKeyHome, kKeyEnd, kKeyInsert, kKeyDelete, kKeyKeypad5,
};
static_assert(std::size(kKittyKeypad) == kKittyKeypadLast - kKittyKeypadFirst + 1);
constexpr int kPrivateFirst = 57344;  // the protocol's other function keys
constexpr int kPrivateLast = 63743;

}  // namespace

int escdelayms(const char* value, int otherwise) {
  if (value == nullptr || *value == '\0') return otherwise;
  int ms = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return otherwise;
    ms = ms * 10 + (*c - '0');
    if (ms > 10000) return otherwise;
  }
  return ms;
}

int escwaitms(const char* escdelay, const char* sshconnection, const char* sshtty) {
  // The bytes of one key arrive together on a local terminal, so 20 ms is
  // ample and keeps Esc quick; over a network 100 ms, as fzf waits.
  constexpr int kLocalMs = 20;
  constexpr int kRemoteMs = 100;
  const auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
  return escdelayms(escdelay, set(sshconnection) || set(sshtty) ? kRemoteMs : kLocalMs);
}

uint8_t ctrlbyte(uint8_t k) {
  if (k >= 'a' && k <= 'z') return static_cast<uint8_t>(k - 'a' + 1);
  if (k >= 'A' && k <= 'Z') return static_cast<uint8_t>(k - 'A' + 1);
  switch (k) {
    case ' ':
    case '2':
    case '@':
      return 0;
    case '3':
    case '[':
      return 27;
    case '4':
    case '\\':
      return 28;
    case '5':
    case ']':
      return 29;
    case '6':
    case '^':
    case '~':
      return 30;
    case '7':
    case '/':
    case '_':
      return 31;
    case '8':
    case '?':
      return 127;
    default:
      return k;
  }
}

namespace {

// A key reported by its code point and modifiers, as the kitty keyboard
// protocol and xterm's modifyOtherKeys do: the key the legacy bytes of the
// same key press would give. False for nothing at all.
bool textkey(int code, int modifiers, int eventtype, KeyEvent& out) {
  if (eventtype == 3) return false;  // a release
  const int mods = modifiers > 0 ? modifiers - 1 : 0;
  const bool shift = (mods & 1) != 0;
  const bool alt = (mods & 2) != 0;
  const bool ctrl = (mods & 4) != 0;
  if (code >= kKittyKeypadFirst && code <= kKittyKeypadLast) {
    const uint16_t k = kKittyKeypad[code - kKittyKeypadFirst];
    out = key(k <= 0xFF ? charkey(static_cast<uint8_t>(k)) : k);
    return true;
  }
  if (code >= kPrivateFirst && code <= kPrivateLast) return false;  // lock and modifier keys
  if (code < 0 || code > 0x7F) {
    out = key(0);
    return true;
  }
  auto c = static_cast<uint8_t>(code);
  if (c == 27) {
    out = key(alt ? kKeyAltEsc : kKeyEsc);
  } else if (c == 9 && shift && !alt && !ctrl) {
    out = key(kKeyBackTab);
  } else if (c < 0x20 || c == 0x7F) {  // Enter, Tab, Backspace: the same bytes with Ctrl
    out = key(alt ? altkey(c) : charkey(c));
  } else if (ctrl) {
    const uint8_t b = ctrlbyte(c);
    if (alt) {
      out = key(altkey(b));
    } else if (b < 0x20 || b == 0x7F) {
      out = KeyEvent{.kind = KeyEvent::Kind::ctrl, .byte = b};
    } else {
      out = key(charkey(b));
    }
  } else if (alt) {
    out = key(altkey(c));
  } else {
    if (shift && c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    out = key(charkey(c));
  }
  return true;
}

// A mouse report's button byte: a button 1 press is a click, a wheel notch
// Up or Down; releases, motion and other buttons are nothing.
bool mouseevent(int button, bool press, int x, int y, KeyEvent& out) {
  if (!press || (button & (32 | 128)) != 0) return false;
  if ((button & 64) != 0) {
    if ((button & 3) > 1) return false;  // the wheel's left and right
    out = key((button & 3) == 0 ? kKeyUp : kKeyDown);
    return true;
  }
  if ((button & 3) != 0) return false;
  out = KeyEvent{.kind = KeyEvent::Kind::click, .x = x, .y = y};
  return true;
}

}  // namespace

void KeyDecoder::definekeys(std::vector<std::pair<std::string, uint16_t>> keys) {
  std::erase_if(keys, [](const auto& k) { return k.first.size() < 2 || k.first[0] != '\x1b'; });
  described_ = std::move(keys);
}

void KeyDecoder::begin(State state) {
  state_ = state;
  if (state == State::esc) {
    seq_.assign(1, '\x1b');
    alt_ = false;
    overflow_ = false;
  }
}

void KeyDecoder::emit(KeyEvent event, std::vector<KeyEvent>& events) {
  events.push_back(event);
  state_ = State::ground;
}

uint16_t KeyDecoder::described(uint16_t common) const {
  if (common != 0 || alt_ || overflow_) return common;
  for (const auto& [bytes, code] : described_) {
    if (bytes == seq_) return code;
  }
  return 0;
}

void KeyDecoder::feed(std::string_view bytes, std::vector<KeyEvent>& events) {
  for (const char c : bytes) feed(static_cast<uint8_t>(c), events);
}

void KeyDecoder::feed(uint8_t b, std::vector<KeyEvent>& events) {
  switch (state_) {
    case State::ground:
      if (b == 27) {
        begin(State::esc);
      } else {
        events.push_back(key(charkey(b)));
      }
      return;
    case State::esc:
      if (b == '[' || b == 'O') {
        seq_ += static_cast<char>(b);
        state_ = b == '[' ? State::csi : State::ss3;
      } else if (b == 27) {
        state_ = State::escesc;
      } else {
        emit(key(altkey(b)), events);
      }
      return;
    case State::escesc:
      // Either Alt with a function key, or a lone Esc followed by a
      // sequence (an answer from the terminal that came right after it).
      if (b == '[' || b == 'O') {
        seq_.assign(1, '\x1b');
        seq_ += static_cast<char>(b);
        alt_ = true;
        state_ = b == '[' ? State::csi : State::ss3;
      } else {
        // Esc pressed twice quickly, or over a network that joins the
        // bytes: the first is a lone Esc, the second begins what follows.
        events.push_back(key(kKeyEsc));
        begin(State::esc);
        feed(b, events);
      }
      return;
    case State::mouse:
      seq_ += static_cast<char>(b);
      if (seq_.size() == 6) {
        const int button = static_cast<uint8_t>(seq_[3]) - 32;
        KeyEvent event;
        const bool any = mouseevent(button, (button & 3) != 3 || (button & 64) != 0,
                                    static_cast<uint8_t>(seq_[4]) - 32,
                                    static_cast<uint8_t>(seq_[5]) - 32, event);
        if (alt_) events.push_back(key(kKeyEsc));
        state_ = State::ground;
        if (any) events.push_back(event);
      }
      return;
    case State::linuxfkey:
      seq_ += static_cast<char>(b);
      emit(key(alt_ ? kKeyAltEsc : described(b >= 'A' && b <= 'E' ? functionkey(b - 'A' + 1) : 0)),
           events);
      return;
    case State::csi:
    case State::ss3:
      break;
  }
  // Inside "ESC [" or "ESC O".
  if (b == 27) {  // the sequence broke off; a new one begins
    begin(State::esc);
    return;
  }
  if (b < 0x20 || b >= 0x7F) {  // not part of a sequence: the sequence is dropped
    state_ = State::ground;
    feed(b, events);
    return;
  }
  const bool first = seq_.size() == 2;
  if (state_ == State::csi && first && b == 'M') {
    seq_ += 'M';
    state_ = State::mouse;
    return;
  }
  if (state_ == State::csi && first && b == '[') {
    seq_ += '[';
    state_ = State::linuxfkey;
    return;
  }
  // rxvt ends a sequence with "$" (Shift) where others put a parameter.
  const bool rxvtshift =
      state_ == State::csi && b == '$' && !first &&
      std::all_of(seq_.begin() + 2, seq_.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (b >= 0x40 || rxvtshift) {
    if (seq_.size() < kLongestSequence) {
      seq_ += static_cast<char>(b);
    } else {
      overflow_ = true;
    }
    if (state_ == State::csi) {
      finishcsi(b, events);
    } else {
      finishss3(b, events);
    }
    return;
  }
  if (seq_.size() < kLongestSequence) {
    seq_ += static_cast<char>(b);
  } else {
    overflow_ = true;
  }
}

void KeyDecoder::finishss3(uint8_t final, std::vector<KeyEvent>& events) {
  if (alt_ || overflow_) {
    emit(key(alt_ ? kKeyAltEsc : 0), events);
    return;
  }
  // The keypad in application mode.
  static constexpr char kKeypad[] = "pqrstuvwxyjklmnoX";
  static constexpr char kTyped[] = "0123456789*+,-./=";
  const size_t at = std::string_view(kKeypad).find(static_cast<char>(final));
  if (at != std::string_view::npos) {
    emit(key(charkey(static_cast<uint8_t>(kTyped[at]))), events);
  } else if (final == 'M') {
    emit(key(kKeyEnter), events);
  } else if (final == 'I') {
    emit(key(charkey(9)), events);
  } else {
    emit(key(described(cursorkey(final))), events);
  }
}

void KeyDecoder::finishcsi(uint8_t final, std::vector<KeyEvent>& events) {
  std::string_view body = std::string_view(seq_).substr(2, seq_.size() - 3);
  char prefix = 0;
  if (!body.empty() && body[0] >= '<' && body[0] <= '?') {
    prefix = body[0];
    body.remove_prefix(1);
  }
  const Params p(body);
  KeyEvent event;
  bool any = false;  // whether event holds something
  bool keypress = true;
  if (overflow_) {
    any = true;  // too long to be anything known
  } else if (prefix != 0) {
    keypress = false;
    if (prefix == '?' && final == 'u') {
      event = KeyEvent{.kind = KeyEvent::Kind::kittyflags, .flags = p.get(0, 0, 0)};
      any = true;
    } else if (prefix == '?' && final == 'c') {
      event = KeyEvent{.kind = KeyEvent::Kind::attributes};
      any = true;
    } else if (prefix == '<' && (final == 'M' || final == 'm')) {
      any = mouseevent(p.get(0, 0, 0), final == 'M', p.get(1, 0, 0), p.get(2, 0, 0), event);
    }
    // Anything else with a prefix answers a question never asked.
  } else if (final == 'u') {
    any = textkey(p.get(0), p.get(1, 0, 1), p.get(1, 1, 1), event);
  } else if (final == '~' && p.get(0) == 27) {  // xterm's modifyOtherKeys
    any = textkey(p.get(2), p.get(1, 0, 1), 1, event);
  } else if (final == '~' || final == '$' || final == '^' || final == '@') {
    const int n = p.get(0);
    any = n != 200 && n != 201;  // the marks around pasted text
    event = key(described(tildekey(n)));
  } else if (final == 'I' || final == 'O') {
    keypress = false;  // focus in and out
  } else if (final == 'Z') {
    event = key(kKeyBackTab);
    any = true;
  } else {
    event = key(described(final == 'G' ? kKeyKeypad5 : cursorkey(final)));
    any = true;
  }
  state_ = State::ground;
  if (alt_) {
    // A key with Alt; anything else came after a lone Esc.
    events.push_back(key(keypress ? kKeyAltEsc : kKeyEsc));
    if (keypress) return;
  }
  if (any) events.push_back(event);
}

void KeyDecoder::expire(std::vector<KeyEvent>& events) {
  switch (state_) {
    case State::ground:
      return;
    case State::esc:
      emit(key(kKeyEsc), events);
      return;
    case State::escesc:
      events.push_back(key(kKeyEsc));
      emit(key(kKeyEsc), events);
      return;
    case State::mouse:
      state_ = State::ground;
      if (alt_) events.push_back(key(kKeyEsc));
      return;
    case State::csi:
    case State::ss3:
    case State::linuxfkey:
      emit(key(alt_ ? kKeyAltEsc : 0), events);
      return;
  }
}

}  // namespace kvstage
