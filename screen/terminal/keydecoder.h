// The bytes a terminal sends for keys, mouse reports and answers to queries,
// turned into BIOS key codes: plain bytes, the forms of the function keys in
// either cursor-key and keypad mode (with or without modifiers), the kitty
// keyboard protocol's CSI u forms, xterm's mouse reports (SGR and the older
// three-byte form), the answers to the kitty flags query and the device
// attributes query. Pure: time and the terminal are the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "screen/terminal/keyevent.h"

namespace kvstage {

class KeyDecoder {
 public:
  // Sequences the terminal description names for its keys, for those that
  // no common form explains. Only those that start with ESC are used.
  void definekeys(std::vector<std::pair<std::string, uint16_t>> keys);

  // Takes one byte; appends what it completes (at most two events).
  void feed(uint8_t byte, std::vector<KeyEvent>& events);
  void feed(std::string_view bytes, std::vector<KeyEvent>& events);

  // True while a sequence has begun and not ended: the caller waits a little
  // for its rest, and calls expire() when none came.
  bool pending() const { return state_ != State::ground; }

  // No more bytes came: a lone ESC is the Esc key, ESC ESC is two of them
  // (Alt and Esc counts only where the terminal reports modifiers), an
  // unfinished sequence is dropped.
  void expire(std::vector<KeyEvent>& events);

 private:
  enum class State : uint8_t { ground, esc, escesc, csi, ss3, mouse, linuxfkey };

  // What a byte does in each state: a function for each, named after it.
  void ground(uint8_t b, std::vector<KeyEvent>& events);
  void esc(uint8_t b, std::vector<KeyEvent>& events);
  void escesc(uint8_t b, std::vector<KeyEvent>& events);
  void csi(uint8_t b, std::vector<KeyEvent>& events);
  void ss3(uint8_t b, std::vector<KeyEvent>& events);
  void mouse(uint8_t b, std::vector<KeyEvent>& events);
  void linuxfkey(uint8_t b, std::vector<KeyEvent>& events);

  void begin(State state);
  bool brokeoff(uint8_t b, std::vector<KeyEvent>& events);
  void keep(uint8_t b);
  void finishcsi(uint8_t final, std::vector<KeyEvent>& events);
  void finishss3(uint8_t final, std::vector<KeyEvent>& events);
  void emit(KeyEvent event, std::vector<KeyEvent>& events);
  uint16_t described(uint16_t common) const;

  State state_ = State::ground;
  bool alt_ = false;  // the sequence followed a second ESC
  std::string seq_;   // the bytes of the sequence so far, from its ESC
  bool overflow_ = false;
  std::vector<std::pair<std::string, uint16_t>> described_;
};

// ESCDELAY's value: a whole number of milliseconds from 0 to 10,000, or
// else the default.
int escdelayms(const char* value, int otherwise);

// How long a lone ESC waits for the rest of a key's sequence, in
// milliseconds: ESCDELAY's value where it is a sensible number; else 100 in a
// remote session (SSH_CONNECTION or SSH_TTY set), whose network may split a
// key's bytes; else 20. Each argument is the variable's value, or null.
int escwaitms(const char* escdelay, const char* sshconnection, const char* sshtty);

}  // namespace kvstage
