// A terminal for tests: keys come from a script, shown screens are kept.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "screen/console/terminal.h"

namespace kvstage {

class ScriptedTerminal : public Terminal {
 public:
  explicit ScriptedTerminal(int rows = 50, std::deque<uint16_t> keys = {})
      : rows_(rows), keys_(std::move(keys)) {}

  void press(uint16_t key) { keys_.push_back(key); }
  // After the script's keys run out, this signal arrives instead of a key.
  void stopwith(int sig) { finalsignal_ = sig; }
  void refuse(std::string why) { refusal_ = std::move(why); }

  bool enter(int& rows, std::string& error) override {
    if (refusal_) {
      error = *refusal_;
      return false;
    }
    rows = rows_;
    entered_ = true;
    return true;
  }
  void leave() override {
    entered_ = false;
    ++leaves_;
  }
  void show(const TextScreen& screen) override { lastshown_ = screen; }
  uint16_t readkey() override {
    if (keys_.empty()) {
      signal_ = finalsignal_;
      return signal_ == 0 ? 0x011B : 0;  // an Esc ends a script that has no signal
    }
    const uint16_t key = keys_.front();
    keys_.pop_front();
    return key;
  }
  int stopsignal() const override { return signal_; }
  void beep() override { ++beeps_; }

  bool entered() const { return entered_; }
  int leaves() const { return leaves_; }
  int beeps() const { return beeps_; }
  const std::optional<TextScreen>& lastshown() const { return lastshown_; }

 private:
  int rows_;
  std::deque<uint16_t> keys_;
  std::optional<std::string> refusal_;
  std::optional<TextScreen> lastshown_;
  int finalsignal_ = 0;
  int signal_ = 0;
  bool entered_ = false;
  int leaves_ = 0;
  int beeps_ = 0;
};

}  // namespace kvstage
