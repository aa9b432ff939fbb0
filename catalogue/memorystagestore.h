// A stage mark file held in memory, for tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalogue/stagefile.h"

namespace kvstage {

class MemoryStageStore : public StageStore {
 public:
  MemoryStageStore() = default;
  explicit MemoryStageStore(std::string bytes) : bytes_(std::move(bytes)) {}

  std::optional<std::string> read() override { return bytes_; }
  bool write(std::string_view bytes) override {
    ++writes_;
    bytes_ = std::string(bytes);
    return true;
  }

  const std::optional<std::string>& bytes() const { return bytes_; }
  int writes() const { return writes_; }

 private:
  std::optional<std::string> bytes_;  // nothing: there is no file
  int writes_ = 0;
};

}  // namespace kvstage
