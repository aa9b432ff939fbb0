// A stage mark file held in memory, for tests.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/runmarks.h"
#include "catalogue/stagefile.h"

namespace kvstage {

class MemoryStageStore : public StageStore {
 public:
  MemoryStageStore() = default;
  explicit MemoryStageStore(std::optional<std::string> bytes) : bytes_(std::move(bytes)) {}

  StageRead read() override {
    ++reads_;
    StageRead read{bytes_, Failure{readerror_, FailStep::read}, std::nullopt};
    if (bytes_ && readerror_ == 0) read.stamp = stamp();
    return read;
  }
  std::optional<FileStamp> stamp() override {
    if (!bytes_) return std::nullopt;
    FileStamp stamp;
    stamp.ino = version_;  // a new file for each write or replacement
    return stamp;
  }
  std::vector<Refusal> save(const std::optional<FileStamp>& unchangedif, Compose compose) override {
    ++exclusives_;
    std::optional<Composed> bytes;
    StageRead now;  // what bytes->was may point into
    if (unchangedif && stamp() == unchangedif) {
      bytes = compose(nullptr);
    } else {
      now = read();
      if (now.failure) return {Refusal{kStageFileName, now.failure}};
      bytes = compose(&now);
    }
    if (!bytes) return {};
    ++writes_;
    if (error_ != 0) return {Refusal{kStageFileName, Failure{error_, FailStep::write}}};
    bytes_ = bytes->whole();
    ++version_;
    return {};
  }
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
    ++version_;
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
  ino_t version_ = 1;
  int writes_ = 0;
  int reads_ = 0;
  int exclusives_ = 0;
  int error_ = 0;
  int readerror_ = 0;
  std::vector<std::string> files_;
  std::vector<std::string> staging_;
};

}  // namespace kvstage
