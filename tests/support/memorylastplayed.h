// The last level played, held in memory, for tests.
#pragma once

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/markplace.h"

namespace kvstage {

class MemoryLastPlayed : public LastPlayed {
 public:
  MemoryLastPlayed() = default;
  explicit MemoryLastPlayed(std::optional<std::string> name) : name_(std::move(name)) {}

  std::optional<std::string> read() override { return name_; }
  int keep(std::string_view name) override {
    kept_.emplace_back(name);
    if (onkeep) onkeep();
    if (error_ != 0) return error_;
    name_ = std::string(name);
    return 0;
  }
  std::string where() const override { return "/state/kvstage"; }

  // Every later keep fails with error and changes nothing (0: it works).
  void failwith(int error) { error_ = error; }
  // Called at every keep, before it takes effect.
  std::function<void()> onkeep;

  const std::optional<std::string>& name() const { return name_; }
  const std::vector<std::string>& kept() const { return kept_; }  // every attempt

 private:
  std::optional<std::string> name_;
  std::vector<std::string> kept_;
  int error_ = 0;
};

}  // namespace kvstage
