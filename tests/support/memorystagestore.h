// A stage mark file held in memory, for tests.
#pragma once

#include <algorithm>
#include <functional>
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

  StageRead read() override {
    ++reads_;
    sinceread_ = false;
    return StageRead{bytes_, Failure{readerror_, SaveStep::read}};
  }
  Failure exclusive(const Work& work) override {
    ++exclusives_;
    return work();
  }
  Failure write(std::string_view bytes) override {
    ++writes_;
    if (error_ != 0) {
      return Failure{error_, SaveStep::write};
    }
    bytes_ = std::string(bytes);
    sinceread_ = true;
    return {};
  }
  bool unchangedsinceread() override { return bytes_ && readerror_ == 0 && !sinceread_; }
  bool hasfile(std::string_view name) override {
    return std::find(files_.begin(), files_.end(), name) != files_.end();
  }
  void clearstaging(const std::vector<std::string>& names) override {
    staging_.insert(staging_.end(), names.begin(), names.end());
  }

  // Reading stops short of the end with error from now on (0: it does not).
  void failreadwith(int error) { readerror_ = error; }
  // Files beside the stage mark file that are no level of the run.
  void addfile(std::string name) { files_.push_back(std::move(name)); }
  // Makes bytes the file's content, as another run's save would.
  void replace(std::optional<std::string> bytes) {
    bytes_ = std::move(bytes);
    sinceread_ = true;
  }

  // Every later write fails with error and changes nothing (0: writes work).
  void failwith(int error) { error_ = error; }

  const std::optional<std::string>& bytes() const { return bytes_; }
  int writes() const { return writes_; }  // attempts, failed ones too
  int reads() const { return reads_; }
  int exclusives() const { return exclusives_; }  // the times the lock was taken
  const std::vector<std::string>& staging() const { return staging_; }

 private:
  std::optional<std::string> bytes_;  // nothing: there is no file
  int writes_ = 0;
  int reads_ = 0;
  int exclusives_ = 0;
  int error_ = 0;
  int readerror_ = 0;
  bool sinceread_ = true;  // written or replaced since the last read
  std::vector<std::string> files_;
  std::vector<std::string> staging_;
};

}  // namespace kvstage
