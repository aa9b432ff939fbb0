// A terminal for tests: input comes from a script, shown screens are kept.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "screen/console/terminal.h"

namespace kvstage {

class ScriptedTerminal : public Terminal {
 public:
  // keys: the script's first keys.
  explicit ScriptedTerminal(int rows = 50, const std::deque<uint16_t>& keys = {}, int cols = 80)
      : rows_(rows), cols_(cols) {
    for (const uint16_t key : keys) press(key);
  }

  void press(uint16_t key) { script_.emplace_back(KeyPress{key}); }
  // Any other input, after what the script holds so far.
  void arrive(InputEvent event) { script_.push_back(event); }
  // After the script runs out, this signal arrives instead of input.
  void stopwith(int sig) { finalsignal_ = sig; }
  // Entering fails with why, which the user is told as text.
  void refuse(Failure why, std::string text) {
    refusal_ = why;
    refusaltext_ = std::move(text);
  }

  EnterResult enter() override {
    if (refusal_) return EnterResult::refused(*refusal_);
    entered_ = true;
    return EnterResult::taken(rows_, cols_);
  }
  std::string explain(Failure failure) const override {
    const bool refused =
        refusal_ && failure.error == refusal_->error && failure.step == refusal_->step;
    return refused ? refusaltext_ : "not the refusal given";
  }
  void leave() override {
    entered_ = false;
    ++leaves_;
  }
  void show(const TextScreen& screen) override { lastshown_ = screen; }
  InputEvent readinput() override {
    if (script_.empty()) {
      // An Esc ends a script that has no signal.
      if (finalsignal_ == 0) return KeyPress{0x011B};
      return StopSignal{finalsignal_};
    }
    const InputEvent event = script_.front();
    script_.pop_front();
    return event;
  }
  void beep() override { ++beeps_; }
  void suspend() override {}
  void repaint() override {}

  bool entered() const { return entered_; }
  int leaves() const { return leaves_; }
  int beeps() const { return beeps_; }
  const std::optional<TextScreen>& lastshown() const { return lastshown_; }

 private:
  int rows_;
  int cols_;
  std::deque<InputEvent> script_;
  std::optional<Failure> refusal_;
  std::string refusaltext_;
  std::optional<TextScreen> lastshown_;
  int finalsignal_ = 0;
  bool entered_ = false;
  int leaves_ = 0;
  int beeps_ = 0;
};

}  // namespace kvstage
