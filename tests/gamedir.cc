/*
 * Makes a throwaway directory, fills it with files and deletes the whole tree when the object
 * goes. Names are resolved under path_, which is set once at construction. A failed write throws,
 * but reading a missing file just gives an empty string.
 */
#include "tests/gamedir.h"

#include <dirent.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kvstage::fixture {

GameDir::GameDir(const std::vector<std::string>& names) {
  std::string templ = (std::filesystem::temp_directory_path() / "kv-game-XXXXXX").string();
  // mkdtemp fills in the X characters in place, so templ names the real folder only after this
  // call.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp " + templ);
  path_ = templ;
  for (const auto& name : names) add(name);
}

GameDir::~GameDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void GameDir::add(const std::string& name, std::string_view content) const {
  std::ofstream file(path_ + "/" + name, std::ios::binary);
  file << content;
  if (!file) throw std::runtime_error("cannot write " + name);
}

std::string GameDir::read(const std::string& name) const {
  std::ifstream file(path_ + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << file.rdbuf();
  return out.str();
}

std::vector<std::string> GameDir::order() const {
  std::vector<std::string> names;
  DIR* dir = opendir(path_.c_str());
  if (dir == nullptr) throw std::runtime_error("opendir " + path_);
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // Something must precede the extension, whose case is ignored: "L001.DAT" and "a.dat" pass,
    // ".dat" does not.
    if (name.size() > 4 && name[0] != '.' &&
        strcasecmp(name.c_str() + name.size() - 4, ".dat") == 0) {
      names.push_back(name);
    }
  }
  closedir(dir);
  return names;
}

std::vector<std::string> GameDir::numbered(int count, std::string_view prefix) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) {
    char buf[32];
    // The precision bounds the copy, since a string_view need not end in a null. %03d pads but
    // does not cut: 7 gives "L007.DAT", 1000 gives "L1000.DAT".
    std::snprintf(buf, sizeof buf, "%.*s%03d.DAT", static_cast<int>(prefix.size()), prefix.data(),
                  i);
    names.emplace_back(buf);
  }
  return names;
}

}  // namespace kvstage::fixture
