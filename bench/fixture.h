// Game directories for the benchmark: level files in a temporary folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvstage::bench {

class GameDir {
 public:
  explicit GameDir(const std::vector<std::string>& names);
  ~GameDir();
  GameDir(const GameDir&) = delete;
  GameDir& operator=(const GameDir&) = delete;

  const std::string& path() const { return path_; }
  void write(const std::string& name, std::string_view content) const;
  // The level files in the order the directory gives them.
  std::vector<std::string> order() const;

 private:
  std::string path_;
};

// 160 names like a game's own: CAVE1.DAT ... VALLEY10.DAT.
std::vector<std::string> themednames();
// L00001.DAT, L00002.DAT, ...
std::vector<std::string> numberednames(int count);
// A stage mark file naming every level, last first, in lower case, every
// other one marked.
std::string reversedmarkfile(const std::vector<std::string>& order);

}  // namespace kvstage::bench
