// A game directory as a fixed listing, for tests: every name counts as a
// regular file, in the order given.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/directory.h"

namespace kvstage {

class ListedDirectory : public Directory {
 public:
  ListedDirectory() = default;
  explicit ListedDirectory(std::vector<std::string> names) : names_(std::move(names)) {}

  Failure scan(NameFilter wanted, NameSink found) override {
    for (const auto& name : names_) {
      if (wanted(name) && !found(name)) {
        break;
      }
    }
    return Failure{error_, FailStep::scan};
  }

  bool holds(std::string_view name) override {
    return std::find(names_.begin(), names_.end(), name) != names_.end();
  }

  // Every scan lists the names and then fails with error (0: it does not).
  void failwith(int error) { error_ = error; }

 private:
  std::vector<std::string> names_;
  int error_ = 0;
};

}  // namespace kvstage
