#include "bench/fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace kvstage::bench {

GameDir::GameDir(const std::vector<std::string>& names) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kvbench.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  path_ = pattern;
  for (const auto& name : names) write(name, "");
}

GameDir::~GameDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void GameDir::write(const std::string& name, std::string_view content) const {
  const std::string file = path_ + "/" + name;
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const bool written = fd >= 0 && ::write(fd, content.data(), content.size()) ==
                                      static_cast<ssize_t>(content.size());
  if (fd >= 0) close(fd);
  if (!written) throw std::runtime_error("cannot write " + file);
}

std::vector<std::string> GameDir::order() const {
  std::vector<std::string> names;
  DIR* dir = opendir(path_.c_str());
  if (dir == nullptr) return names;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".dat") == 0) {
      names.push_back(name);
    }
  }
  closedir(dir);
  return names;
}

std::vector<std::string> themednames() {
  static const char* const kPlaces[] = {"CAVE",   "CRYPT", "DESERT", "FOREST", "HARBOR", "ICE",
                                        "LAVA",   "MINE",  "RUINS",  "SKY",    "SWAMP",  "TOWER",
                                        "CASTLE", "GLADE", "CANYON", "VALLEY"};
  std::vector<std::string> names;
  for (const char* place : kPlaces) {
    for (int i = 1; i <= 10; ++i) names.push_back(place + std::to_string(i) + ".DAT");
  }
  return names;
}

std::vector<std::string> numberednames(int count) {
  std::vector<std::string> names;
  char name[16];
  for (int i = 1; i <= count; ++i) {
    std::snprintf(name, sizeof name, "L%05d.DAT", i);
    names.emplace_back(name);
  }
  return names;
}

std::string reversedmarkfile(const std::vector<std::string>& order) {
  std::string bytes;
  for (size_t i = order.size(); i-- > 0;) {
    bytes += static_cast<char>(i % 2);
    for (const char c : order[i]) {
      bytes += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    bytes += "\r\n";
  }
  bytes += '!';
  return bytes;
}

}  // namespace kvstage::bench
