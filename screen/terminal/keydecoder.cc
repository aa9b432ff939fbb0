#include "screen/terminal/keydecoder.h"

#include <algorithm>

#include "screen/console/keys.h"
#include "screen/terminal/sequencekeys.h"

namespace kvstage {

namespace {

// Longer sequences are read to their end but not kept: nothing a terminal
// sends for a key or an answer is this long.
constexpr size_t kLongestSequence = 64;

KeyEvent key(uint16_t code) { return KeyEvent{.key = code}; }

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
      ground(b, events);
      return;
    case State::esc:
      esc(b, events);
      return;
    case State::escesc:
      escesc(b, events);
      return;
    case State::csi:
      csi(b, events);
      return;
    case State::ss3:
      ss3(b, events);
      return;
    case State::mouse:
      mouse(b, events);
      return;
    case State::linuxfkey:
      linuxfkey(b, events);
      return;
  }
}

void KeyDecoder::ground(uint8_t b, std::vector<KeyEvent>& events) {
  if (b == 27) {
    begin(State::esc);
  } else {
    events.push_back(key(charkey(b)));
  }
}

void KeyDecoder::esc(uint8_t b, std::vector<KeyEvent>& events) {
  if (b == '[' || b == 'O') {
    seq_ += static_cast<char>(b);
    state_ = b == '[' ? State::csi : State::ss3;
  } else if (b == 27) {
    state_ = State::escesc;
  } else {
    emit(key(altkey(b)), events);
  }
}

// Either Alt with a function key, or a lone Esc followed by a sequence (an
// answer from the terminal that came right after it).
void KeyDecoder::escesc(uint8_t b, std::vector<KeyEvent>& events) {
  if (b == '[' || b == 'O') {
    seq_.assign(1, '\x1b');
    seq_ += static_cast<char>(b);
    alt_ = true;
    state_ = b == '[' ? State::csi : State::ss3;
  } else {
    // Esc pressed twice quickly, or over a network that joins the bytes:
    // the first is a lone Esc, the second begins what follows.
    events.push_back(key(kKeyEsc));
    begin(State::esc);
    feed(b, events);
  }
}

// Inside "ESC [": xterm's three-byte mouse report and the Linux console's
// function keys begin here too.
void KeyDecoder::csi(uint8_t b, std::vector<KeyEvent>& events) {
  if (brokeoff(b, events)) return;
  const bool first = seq_.size() == 2;
  if (first && b == 'M') {
    seq_ += 'M';
    state_ = State::mouse;
    return;
  }
  if (first && b == '[') {
    seq_ += '[';
    state_ = State::linuxfkey;
    return;
  }
  // rxvt ends a sequence with "$" (Shift) where others put a parameter.
  const bool rxvtshift =
      b == '$' && !first &&
      std::all_of(seq_.begin() + 2, seq_.end(), [](char c) { return c >= '0' && c <= '9'; });
  keep(b);
  if (b >= 0x40 || rxvtshift) finishcsi(b, events);
}

// Inside "ESC O".
void KeyDecoder::ss3(uint8_t b, std::vector<KeyEvent>& events) {
  if (brokeoff(b, events)) return;
  keep(b);
  if (b >= 0x40) finishss3(b, events);
}

// The three bytes after "ESC [ M": button, column and row, each plus 32.
void KeyDecoder::mouse(uint8_t b, std::vector<KeyEvent>& events) {
  seq_ += static_cast<char>(b);
  if (seq_.size() < 6) return;
  const int button = static_cast<uint8_t>(seq_[3]) - 32;
  KeyEvent event;
  const bool any =
      mouseevent(button, (button & 3) != 3 || (button & 64) != 0,
                 static_cast<uint8_t>(seq_[4]) - 32, static_cast<uint8_t>(seq_[5]) - 32, event);
  if (alt_) events.push_back(key(kKeyEsc));
  state_ = State::ground;
  if (any) events.push_back(event);
}

// The Linux console's F1 to F5, "ESC [ [" and a letter.
void KeyDecoder::linuxfkey(uint8_t b, std::vector<KeyEvent>& events) {
  seq_ += static_cast<char>(b);
  emit(key(alt_ ? kKeyAltEsc : described(b >= 'A' && b <= 'E' ? functionkey(b - 'A' + 1) : 0)),
       events);
}

// Whether `b` ends the sequence begun without finishing it: an ESC begins
// a new one, and a control byte (no part of any sequence) drops it and is
// read as itself.
bool KeyDecoder::brokeoff(uint8_t b, std::vector<KeyEvent>& events) {
  if (b == 27) {
    begin(State::esc);
    return true;
  }
  if (b < 0x20 || b >= 0x7F) {
    state_ = State::ground;
    feed(b, events);
    return true;
  }
  return false;
}

// Adds a byte to the sequence, as far as it is kept.
void KeyDecoder::keep(uint8_t b) {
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
  const SequenceParams p(body);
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
