// The selector screen of the demo game directory at 80x25, as the end-to-end
// harness reads it back, for the README.
//
//   capturescreen                        prints the screen
//   capturescreen --update-readme FILE   writes it into FILE's screen block
//   capturescreen --check-readme FILE    fails when FILE's block differs
//
// Level numbers follow the directory's order, which differs from one file
// system to another, so the check compares the grid's names as a set and
// everything else exactly.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace kvstage::e2e {
namespace {

constexpr int kRows = 25;
constexpr int kGridFirst = 4;
constexpr int kGridLast = 18;  // maxbottom - 2 on 25 rows
constexpr char kBegin[] = "<!-- screen:begin -->";
constexpr char kEnd[] = "<!-- screen:end -->";
constexpr char kFence[] = "```text";

using Screen = std::vector<std::string>;  // rows, trailing blanks dropped

std::vector<std::string> sortedfiles(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) throw std::runtime_error("cannot read " + path);
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Screen capture() {
  // A copy whose files are made in sorted order: the order many file
  // systems then list them in.
  GameDir game(std::vector<std::string>{});
  for (const auto& name : sortedfiles(KVSTAGE_DEMO_DIR)) {
    game.add(name, readfile(std::string(KVSTAGE_DEMO_DIR) + "/" + name));
  }
  Options o;
  o.program = KVSTAGE_BINARY;
  o.cwd = game.path();
  o.rows = kRows;
  Session s(o);
  if (!s.waitfortext(kRows - 5, "Selected Level:   0")) {
    throw std::runtime_error("the selector screen did not come up:\n" + s.screendump());
  }
  s.settle();
  Screen screen;
  for (int row = 1; row <= kRows; ++row) screen.push_back(s.row(row));
  s.send(keys::esc);
  s.waitexit();
  return screen;
}

std::string block(const Screen& screen) {
  std::string out =
      std::string(kBegin) +
      "\nThe selector in the demo game directory on an 80x25 terminal, as the end-to-end "
      "harness reads\nit back (`build/tests/e2e/capturescreen --update-readme README.md` "
      "renews it). Levels are\nnumbered in the order of the directory, so elsewhere the "
      "same names may stand in another order.\n\n" +
      kFence + "\n";
  for (const auto& row : screen) out += row + "\n";
  return out + "```\n" + kEnd;
}

// The text between the markers, or npos positions when there is none.
std::pair<size_t, size_t> findblock(const std::string& readme) {
  const size_t begin = readme.find(kBegin);
  const size_t end = begin == std::string::npos ? begin : readme.find(kEnd, begin);
  if (end == std::string::npos) return {std::string::npos, std::string::npos};
  return {begin, end + sizeof kEnd - 1};
}

Screen screenof(const std::string& text) {
  Screen screen;
  const size_t fence = text.find(std::string(kFence) + "\n");
  if (fence == std::string::npos) return screen;
  std::istringstream in(text.substr(fence + sizeof kFence));
  for (std::string line; std::getline(in, line) && line != "```";) screen.push_back(line);
  return screen;
}

// A row split into its cells: one UTF-8 character each.
std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  for (size_t i = 0; i < row.size();) {
    size_t n = 1;
    while (i + n < row.size() && (static_cast<unsigned char>(row[i + n]) & 0xC0) == 0x80) ++n;
    out.push_back(row.substr(i, n));
    i += n;
  }
  out.resize(80, " ");
  return out;
}

// The screen with the grid's names (and marks) taken out, and those names.
std::pair<Screen, std::vector<std::string>> withoutnames(const Screen& screen) {
  Screen rest;
  std::vector<std::string> names;
  for (size_t r = 0; r < screen.size(); ++r) {
    const int row = static_cast<int>(r) + 1;
    if (row < kGridFirst || row > kGridLast) {
      rest.push_back(screen[r]);
      continue;
    }
    std::vector<std::string> c = cells(screen[r]);
    for (const size_t start : {0U, 20U, 40U, 60U}) {
      std::string name;
      for (size_t i = start + 4; i < start + 18; ++i) {
        name += c[i];
        c[i] = " ";
      }
      if (name.find_first_not_of(' ') != std::string::npos) names.push_back(name);
    }
    std::string joined;
    for (const auto& cell : c) joined += cell;
    rest.push_back(joined);
  }
  std::sort(names.begin(), names.end());
  return {rest, names};
}

int check(const std::string& path, const Screen& captured) {
  const std::string readme = readfile(path);
  const auto [begin, end] = findblock(readme);
  if (begin == std::string::npos) {
    std::cerr << path << " has no block between " << kBegin << " and " << kEnd << "\n";
    return 1;
  }
  const Screen shown = screenof(readme.substr(begin, end - begin));
  if (withoutnames(shown) == withoutnames(captured)) return 0;
  std::cerr << "The screen in " << path << " is not the one kvstage shows. It shows:\n";
  for (const auto& row : captured) std::cerr << row << "\n";
  std::cerr << "Renew it with: build/tests/e2e/capturescreen --update-readme README.md\n";
  return 1;
}

int update(const std::string& path, const Screen& captured) {
  std::string readme = readfile(path);
  const auto [begin, end] = findblock(readme);
  if (begin == std::string::npos) {
    std::cerr << path << " has no block between " << kBegin << " and " << kEnd
              << "; put the two markers where the screen belongs\n";
    return 1;
  }
  readme.replace(begin, end - begin, block(captured));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << readme;
  return out ? 0 : 1;
}

}  // namespace
}  // namespace kvstage::e2e

int main(int argc, char** argv) {
  using namespace kvstage::e2e;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!(argc == 1 || (argc == 3 && (mode == "--update-readme" || mode == "--check-readme")))) {
    std::cerr << "usage: " << argv[0] << " [--update-readme FILE | --check-readme FILE]\n";
    return 2;
  }
  try {
    const Screen screen = capture();
    if (mode == "--update-readme") return update(argv[2], screen);
    if (mode == "--check-readme") return check(argv[2], screen);
    for (const auto& row : screen) std::cout << row << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "capturescreen: " << e.what() << "\n";
    return 1;
  }
}
