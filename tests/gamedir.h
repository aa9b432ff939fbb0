// A game directory in a fresh temporary folder, removed again at the end:
// what the end-to-end tests and the benchmark run kvstage in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvstage::fixture {

class GameDir {
 public:
  // The folder, with an empty file of each name (any bytes allowed).
  explicit GameDir(const std::vector<std::string>& names);
  ~GameDir();
  GameDir(const GameDir&) = delete;
  GameDir& operator=(const GameDir&) = delete;

  const std::string& path() const { return path_; }
  void add(const std::string& name, std::string_view content = "") const;
  std::string read(const std::string& name) const;
  // The level files in the order the directory gives them.
  std::vector<std::string> order() const;

  // "L001.DAT", "L002.DAT", ...
  static std::vector<std::string> numbered(int count, std::string_view prefix = "L");

 private:
  std::string path_;
};

}  // namespace kvstage::fixture
