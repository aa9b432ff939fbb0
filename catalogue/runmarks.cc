#include "catalogue/runmarks.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "catalogue/nameindex.h"

namespace kvstage {

size_t linesof(std::string_view bytes) {
  size_t lines = 1;
  for (const char* p = bytes.data();
       const void* lf = std::memchr(p, '\n', bytes.data() + bytes.size() - p);
       p = static_cast<const char*>(lf) + 1) {
    ++lines;
  }
  return lines;
}

namespace {

// A remembered line kept for a file that is not a level of the list: after
// the level whose line came before it in the file (0: before the first).
struct Kept {
  int after;
  int16_t mark;
  std::string name;
};

// The bytes of a save: every level of l with mark(n, level), the kept lines
// each after its level, and the end mark.
template <class Mark>
std::string savedlines(const LevelList& l, std::vector<Kept>& kept, Mark mark) {
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return a.after < b.after; });
  std::string bytes;
  // Each level's line is its name, the mark and CR LF; a CR more where the
  // first mark is an LF, and room for the last name's whole field, which
  // putmarkline copies.
  const size_t lines = l.namebytes() + 3 * static_cast<size_t>(l.size()) + 1;
  bytes.resize(lines + kMarkLineMax * kept.size() + 1 + kNameMax);
  char* const begin = bytes.data();
  char* out = begin;
  auto next = kept.begin();
  const auto keepuntil = [&](int num) {
    for (; next != kept.end() && next->after <= num; ++next) {
      level rec{};
      std::memcpy(rec.name, next->name.data(), next->name.size());
      rec.onrand = next->mark;
      out = putmarkline(out, rec, out == begin);
    }
  };
  keepuntil(0);
  size_t n = 0;
  for (const level& rec : l) {
    if (const int16_t m = mark(n++, rec); m == rec.onrand) {
      out = putmarkline(out, rec, out == begin);
    } else {
      level merged = rec;
      merged.onrand = m;
      out = putmarkline(out, merged, out == begin);
    }
    keepuntil(rec.num);
  }
  keepuntil(kMaxLevels);
  *out++ = kStageFileEnd[0];
  bytes.resize(static_cast<size_t>(out - begin));
  return bytes;
}

}  // namespace

Failure putstraight(const LevelList& l, FunctionRef<Failure(std::string_view)> put,
                    const std::vector<int16_t>* marks) {
  constexpr size_t kPiece = 16384;
  char piece[kPiece + kMarkLineMax + kNameMax];  // putmarkline copies a whole name field
  char* out = piece;
  bool first = true;
  size_t n = 0;
  for (const level& rec : l) {
    if (marks == nullptr) {
      out = putmarkline(out, rec, first);
    } else {
      level as = rec;
      as.onrand = n < marks->size() ? (*marks)[n] : int16_t{0};
      out = putmarkline(out, as, first);
    }
    ++n;
    first = false;
    if (out - piece >= static_cast<ptrdiff_t>(kPiece)) {
      if (const Failure failed = put(std::string_view(piece, static_cast<size_t>(out - piece)))) {
        return failed;
      }
      out = piece;
    }
  }
  *out++ = kStageFileEnd[0];
  return put(std::string_view(piece, static_cast<size_t>(out - piece)));
}

std::string Composed::whole() const {
  if (straight == nullptr) return bytes;
  std::string all;
  (void)putstraight(*straight, [&](std::string_view piece) {
    all.append(piece);
    return Failure{};
  });
  return all;
}

// ---- The marks read at start-up ----------------------------------------------

StartMarks::StartMarks(StageRead read)
    : bytes_(read.bytes ? std::make_unique<const std::string>(std::move(*read.bytes)) : nullptr),
      stamp_(read.failure ? std::nullopt : read.stamp),
      readwhole_(bytes_ && !read.failure),
      reader_(bytes_ ? std::string_view(*bytes_) : std::string_view()),
      exact_(readwhole_) {}

int16_t StartMarks::of(std::string_view name) {
  ++asked_;
  // Once the order is left, finish looks every level up at once.
  if (!bytes_ || !inorder_) return 0;
  // The names before it were the file's first entries, each once: an entry
  // with exactly this name here is the first that has it.
  std::string_view next;
  int16_t mark = 0;
  // A line as a save writes it gives name itself back.
  if (reader_.next(next, mark, name) && (next.data() == name.data() || next == name)) {
    exact_ = exact_ && reader_.saved();
    return mark;
  }
  inorder_ = false;
  exact_ = false;
  return 0;
}

bool StartMarks::walk(LevelList& l, const LevelIndex& index) {
  // By level: whether a mark was given it by an entry of exactly its name,
  // or by one that matches it folded; two bits a level.
  std::vector<bool> exactly(static_cast<size_t>(l.size()) + 1);
  std::vector<bool> folded(static_cast<size_t>(l.size()) + 1);
  bool allnamed = true;
  MarkReader reader(*bytes_);
  std::string_view name;
  int16_t mark = 0;
  while (reader.next(name, mark)) {
    bool named = false;
    index.eachfolded(name, [&](const level& rec, bool exact) {
      named = true;
      const auto at = static_cast<size_t>(rec.num);
      if (exact ? !exactly[at] : !exactly[at] && !folded[at]) {
        l[rec.num].onrand = mark;
        (exact ? exactly : folded)[at] = true;
      }
    });
    allnamed = allnamed && named;
  }
  return allnamed;
}

void StartMarks::noteentries(const LevelIndex& index) {
  MarkReader reader(*bytes_);
  std::string_view name;
  int16_t mark = 0;
  while (reader.next(name, mark)) {
    // A level of exactly the entry's name goes before the first that
    // matches it folded: that one is kept as the negative number.
    int by = 0;
    index.eachfolded(name, [&](const level& rec, bool exact) {
      if (exact) {
        by = rec.num;
      } else if (by == 0 || (by < 0 && rec.num < -by)) {
        by = -rec.num;
      }
    });
    named_.push_back(static_cast<int16_t>(by));
  }
}

void StartMarks::finish(LevelList& l) {
  marks_.clear();
  // Without a file every level starts unmarked, as changed() takes it.
  if (!bytes_) return;
  bool lookup = !inorder_;
  if (inorder_) {
    const std::string_view rest = std::string_view(*bytes_).substr(reader_.offset());
    whole_ = !l.empty() && exact_ && readwhole_ && rest == kStageFileEnd;
    // Lines after the last level's: files that are no levels, or twins.
    std::string_view name;
    int16_t mark = 0;
    lookup = MarkReader(rest).next(name, mark);
  }
  bool allnamed = true;
  if (lookup) {
    const LevelIndex index(l);
    bool walked = false;
    try {
      walked = index.ok();
      allnamed = walked && walk(l, index);
      if (walked && !allnamed) noteentries(index);
    } catch (const std::bad_alloc&) {
      walked = false;
      allnamed = false;
      named_.clear();
    }
    // Without memory for the lookup, the levels out of the file's order
    // start unmarked, and a save merges with the file as it is then, which
    // keeps its marks.
    if (!walked) stamp_.reset();
  }
  marks_.reserve(static_cast<size_t>(l.size()));
  for (const level& rec : l) marks_.push_back(rec.onrand);
  // A file that is what a save of these marks writes is made again where a
  // save needs it. One whose every entry names a level, but is no such file,
  // could be no save's bytes whatever the marks: a save writes the list
  // straight out. Neither is held through the run.
  if (whole_ || (allnamed && readwhole_)) {
    reader_ = MarkReader(std::string_view());
    bytes_.reset();
  }
}

bool StartMarks::anychanged(const LevelList& l) const {
  size_t i = 0;
  for (const level& rec : l) {
    if (changed(i++, rec.onrand)) return true;
  }
  return false;
}

void StartMarks::startwith(const LevelList& l) {
  marks_.clear();
  marks_.reserve(static_cast<size_t>(l.size()));
  for (const level& rec : l) marks_.push_back(rec.onrand);
  bytes_.reset();
  stamp_.reset();
  named_.clear();
  whole_ = false;
}

// The file is the one read at start-up: each level's mark is the one it
// started with unless R changed it, so its own either way.
std::string StartMarks::savedbytes(const LevelList& l, StageStore& stg) const {
  std::vector<Kept> kept;
  // Only the lines of files that are no levels need the file read again.
  // Where every entry names a level, none is noted, nor is the file held.
  if (bytes_ && std::find(named_.begin(), named_.end(), 0) != named_.end()) {
    MarkReader reader(*bytes_);
    std::string_view name;
    int16_t mark = 0;
    int after = 0;
    for (size_t e = 0; reader.next(name, mark); ++e) {
      const int by = e < named_.size() ? named_[e] : 0;
      if (by != 0) {
        after = by < 0 ? -by : by;
      } else if (isdatname(name) && stg.hasfile(name)) {
        kept.push_back(Kept{after, mark, std::string(name)});
      }
    }
  }
  return savedlines(l, kept, [](size_t, const level& rec) { return rec.onrand; });
}

// ---- The save -------------------------------------------------------------------

std::string mergedbytes(const LevelList& l, const StartMarks& start, StageStore& stg,
                        const std::optional<std::string>& now) {
  std::string_view name;
  int16_t mark = 0;
  std::vector<Kept> kept;
  if (!now || !MarkReader(*now).next(name, mark)) {
    // Nothing to merge with: the list straight out.
    return savedlines(l, kept, [](size_t, const level& rec) { return rec.onrand; });
  }
  MarkIndex remembered;  // the marks the file holds now
  remembered.reserve(linesof(*now));
  MarkIndex levels;  // level name: its number
  levels.reserve(static_cast<size_t>(l.size()));
  for (const level& rec : l) levels.add(rec.name, rec.num);
  MarkReader reader(*now);
  int after = 0;
  while (reader.next(name, mark)) {
    remembered.add(name, mark);
    if (const auto num = levels.find(name)) {
      after = *num;
    } else if (isdatname(name) && stg.hasfile(name)) {
      kept.push_back(Kept{after, mark, std::string(name)});
    }
  }
  return savedlines(l, kept, [&](size_t n, const level& rec) {
    return start.changed(n, rec.onrand) ? rec.onrand
                                        : remembered.find(rec.name).value_or(rec.onrand);
  });
}

std::string SaveResult::why() const {
  std::string text;
  for (const Refusal& r : refused) {
    if (!text.empty()) text += ", nor in ";
    text += r.where + ": " + std::strerror(r.failure.error);
  }
  return text;
}

SaveResult savefiles(const LevelList& l, StageStore& stg, StartMarks& start) {
  SaveResult result;
  if (l.empty()) {
    return result;  // no level file: the stage mark file is neither created nor touched
  }
  result.changed = start.anychanged(l);
  if (start.whole() && !result.changed && start.unchanged(stg)) {
    return result;  // so another run's lock never holds up a plain Esc
  }
  const auto compose = [&](const StageRead* now) -> std::optional<Composed> {
    Composed save;
    std::string_view name;
    int16_t mark = 0;
    if (now != nullptr ? !now->bytes || !MarkReader(*now->bytes).next(name, mark)
                       : start.bytes() == nullptr) {
      // Nothing to merge with, and a file without entries holds no save's
      // bytes, nor does one of start.straight(): the list goes straight out.
      // A whole() file that is still the file is that list in the marks it
      // started with, which R changed since.
      save.straight = &l;
      if (now == nullptr && start.whole()) save.wasmarks = &start.marks();
      return save;
    }
    save.bytes = now != nullptr ? mergedbytes(l, start, stg, now->bytes) : start.savedbytes(l, stg);
    save.was = now == nullptr ? start.bytes() : now->bytes ? &*now->bytes : nullptr;
    if (save.was != nullptr && *save.was == save.bytes) {
      return std::nullopt;  // the file keeps its inode and times
    }
    return save;
  };
  result.refused = stg.save(start.stamp(), compose);
  if (!result.refused.empty()) {
    result.failure = result.refused.front().failure;
  } else {
    // The file holds these marks now: a mark set back later is a change.
    start.startwith(l);
  }
  return result;
}

}  // namespace kvstage
