// libFuzzer target for the stage mark file loader: any bytes load without a
// fault, every entry can name a level, a save of what was loaded reads back
// the same, and the index, built from the list or straight from the bytes,
// finds the mark the first matching entry holds; a saved line read with its
// name expected reads as it does expecting nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/level.h"
#include "catalogue/runmarks.h"
#include "catalogue/stagefile.h"
#include "tests/support/levels.h"
#include "tests/support/markreading.h"

namespace {

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

bool samelist(const kvstage::LevelList& a, const kvstage::LevelList& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (int n = 1; n <= a.size(); ++n) {
    if (std::strcmp(a[n].name, b[n].name) != 0 || a[n].onrand != b[n].onrand) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvstage;
  using test::loadmarks;
  using test::samename;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const LevelList list = loadmarks(bytes);

  for (const level& l : list) {
    const size_t length = strnlen(l.name, sizeof l.name);
    check(length >= 1 && length <= kNameMax);  // NUL-terminated within the field
    check(l.onrand >= -128 && l.onrand <= 127);
    for (size_t i = 0; i < length; ++i) {
      const char c = l.name[i];
      check(c != ' ' && (c < '\t' || c > '\r') && c != 0x1A);
    }
  }

  const std::string saved = test::savedbytes(list);
  const LevelList back = loadmarks(saved);
  check(samelist(list, back));
  check(test::savedbytes(back) == saved);

  // The index against the rule it stands for: the first entry with exactly
  // the name decides, else the first whose name matches with ASCII letters
  // folded.
  MarkIndex index;
  for (const level& e : list) {
    index.add(e.name, e.onrand);
  }
  const auto expected = [&list](const char* name) {
    for (const level& e : list) {
      if (std::strcmp(e.name, name) == 0) return e.onrand;
    }
    for (const level& e : list) {
      if (samename(e.name, name)) return e.onrand;
    }
    return int16_t{0};
  };
  for (const level& e : list) {
    check(index.checkifonrand(e.name) == expected(e.name));
    char folded[kNameMax + 1];
    std::snprintf(folded, sizeof folded, "%s", e.name);
    for (char& c : folded) c = foldascii(c);
    check(index.checkifonrand(folded) == expected(folded));
  }

  // The bytes parsed straight into an index give the same marks.
  MarkIndex direct;
  test::indexmarks(bytes, direct);
  for (const level& e : list) {
    check(direct.checkifonrand(e.name) == index.checkifonrand(e.name));
  }

  // Levels named as the entries are, in the file's order and last first,
  // each also in capitals: the marks they start with are the rule's, and
  // one that is not dropped from the file is held while the run needs it.
  for (const bool reversed : {false, true}) {
    std::vector<std::string> dir;
    const auto add = [&](std::string name) {
      if (std::find(dir.begin(), dir.end(), name) == dir.end()) dir.push_back(std::move(name));
    };
    for (int n = 1; n <= list.size(); ++n) {
      const level& e = reversed ? list[list.size() + 1 - n] : list[n];
      add(e.name);
      std::string folded = e.name;
      for (char& c : folded) c = foldascii(c);
      add(folded);
    }
    StartMarks start(StageRead{std::string(bytes), {}, FileStamp{}});
    LevelList levels;
    for (const std::string& name : dir) levels.append(name, start.of(name));
    start.finish(levels);
    for (const level& l : levels) check(l.onrand == expected(l.name));
    check(start.bytes() != nullptr || start.whole() || start.straight());
  }

  // Read with the level names of the file expected, in its order, the
  // entries are what reading without them gives.
  std::vector<std::string> names;
  for (const level& e : list) {
    const std::string_view name = e.name;
    if (isdatname(name) && name.front() != '.' && haslevelbytes(name)) names.emplace_back(name);
  }
  int taken = 0;
  check(test::readbothways(bytes, names, taken));

  return 0;
}
