#include "catalogue/savemarks.h"

#include <algorithm>
#include <vector>

#include "catalogue/markindex.h"

namespace kvstage {

namespace {

// A remembered line kept for a file that is not a level of the list: after
// the level whose line came before it in the file (0: before the first).
struct Kept {
  int16_t after;
  int16_t mark;
  std::string name;
};

}  // namespace

std::string mergedbytes(const LevelList& l, const StartMarks& start, StageStore& stg,
                        std::string_view now) {
  MarkIndex remembered;                 // the marks the file holds now
  remembered.reserve(now.size() / 15);  // most lines take 15 bytes
  MarkIndex levels;                     // level name: its number
  for (const level& rec : l) {
    levels.add(rec.name, rec.num);
  }
  std::vector<Kept> kept;
  int16_t after = 0;
  readmarks(now, [&](std::string_view name, int16_t mark) {
    remembered.add(name, mark);
    if (const auto num = levels.find(name)) {
      after = *num;
    } else if (isdatname(name) && stg.hasfile(name)) {
      kept.push_back(Kept{after, mark, std::string(name)});
    }
    return true;
  });
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return a.after < b.after; });

  std::string bytes;
  auto next = kept.begin();
  const auto keepuntil = [&](int num) {
    for (; next != kept.end() && next->after <= num; ++next) {
      appendmarkline(bytes, next->mark, next->name, bytes.empty());
    }
  };
  keepuntil(0);
  size_t n = 0;
  for (const level& rec : l) {
    const int16_t mark = start.changed(n++, rec.onrand)
                             ? rec.onrand
                             : remembered.find(rec.name).value_or(rec.onrand);
    appendmarkline(bytes, mark, rec.name, bytes.empty());
    keepuntil(rec.num);
  }
  keepuntil(kMaxLevels);
  bytes.append(kStageFileEnd);
  return bytes;
}

SaveResult savefiles(const LevelList& l, StageStore& stg, StartMarks& start) {
  SaveResult result;
  if (l.empty()) {
    return result;  // no level file: the stage mark file is neither created nor touched
  }
  result.changed = start.anychanged(l);
  if (start.whole && !result.changed && stg.unchangedsinceread()) {
    return result;  // so another run's lock never holds up a plain Esc
  }
  result.failure = stg.exclusive([&] {
    const StageRead now = stg.read();
    if (now.failure) {
      return now.failure;  // what could not be read would be lost
    }
    const std::string bytes =
        mergedbytes(l, start, stg, now.bytes ? *now.bytes : std::string_view());
    if (now.bytes && *now.bytes == bytes) {
      return Failure{};  // the file keeps its inode and times
    }
    return stg.write(bytes);
  });
  if (!result.failure) {
    // The file holds these marks now: a mark set back later is a change.
    start.startwith(l);
  }
  return result;
}

}  // namespace kvstage
