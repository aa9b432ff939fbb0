// A stage mark file held in memory, for tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/stagefile.h"

namespace kvstage {

class MemoryStageStore : public StageStore {
 public:
  MemoryStageStore() = default;
  explicit MemoryStageStore(std::optional<std::string> bytes) : bytes_(std::move(bytes)) {}

  std::optional<std::string> read() override { return bytes_; }
  int write(std::string_view bytes) override {
    ++writes_;
    if (error_ != 0) {
      return error_;
    }
    bytes_ = std::string(bytes);
    return 0;
  }
  void removestaging(std::string_view name) override { staging_.emplace_back(name); }

  // Every later write fails with error and changes nothing (0: writes work).
  void failwith(int error) { error_ = error; }

  const std::optional<std::string>& bytes() const { return bytes_; }
  int writes() const { return writes_; }  // attempts, failed ones too
  const std::vector<std::string>& staging() const { return staging_; }

 private:
  std::optional<std::string> bytes_;  // nothing: there is no file
  int writes_ = 0;
  int error_ = 0;
  std::vector<std::string> staging_;
};

}  // namespace kvstage
