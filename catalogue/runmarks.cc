#include "catalogue/runmarks.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kvstage {

namespace {

bool fits(std::string_view name) { return !name.empty() && name.size() <= kNameMax; }

}  // namespace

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

Failure putstraight(const LevelList& l, FunctionRef<Failure(std::string_view)> put) {
  constexpr size_t kPiece = 16384;
  char piece[kPiece + kMarkLineMax + kNameMax];  // putmarkline copies a whole name field
  char* out = piece;
  bool first = true;
  for (const level& rec : l) {
    out = putmarkline(out, rec, first);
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

// ---- The index ------------------------------------------------------------

namespace {

// The bytes of word with the ASCII letters folded to upper case, as
// foldascii folds them one at a time.
constexpr uint64_t foldword(uint64_t word) {
  constexpr uint64_t ones = ~uint64_t{0} / 0xFF;
  const uint64_t low = word & (ones * 0x7F);
  const uint64_t froma = low + ones * (0x80 - 'a');      // top bit: at least 'a'
  const uint64_t pastz = low + ones * (0x80 - 'z' - 1);  // top bit: past 'z'
  const uint64_t lower = froma & ~pastz & ~word & (ones * 0x80);
  return word ^ (lower >> 2);  // 0x80 >> 2 is the case bit
}

}  // namespace

MarkIndex::Key MarkIndex::keyof(const char* name, size_t length, uint32_t entry) {
  uint64_t head = 0;
  uint64_t tail = 0;
  if (length >= 8) {
    // The bytes past the eighth, from a word that ends where the name does.
    std::memcpy(&head, name, 8);
    uint32_t last = 0;
    std::memcpy(&last, name + length - 4, 4);
    tail = length == 8 ? 0 : last >> (8 * (12 - length));
  } else {
    unsigned char bytes[8] = {};
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(name[i]);
    std::memcpy(&head, bytes, 8);
  }
  return Key{foldword(head), static_cast<uint32_t>(foldword(tail)), entry};
}

size_t MarkIndex::runof(const Key& key) const {
  // The finish of splitmix64 spreads every bit of the name over the top ones.
  uint64_t z = key.head ^ (uint64_t{key.tail} * 0x9E3779B97F4A7C15U);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9U;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBU;
  return static_cast<size_t>((z ^ (z >> 31)) >> (64 - bits_));
}

void MarkIndex::reserve(size_t n) {
  try {
    entries_.reserve(n);
  } catch (const std::bad_alloc&) {
    // The entries grow as they come instead.
  }
}

bool MarkIndex::add(std::string_view name, int16_t mark) {
  if (!fits(name) || broken_) return false;
  Entry entry{mark, static_cast<uint8_t>(name.size()), {}};
  std::memcpy(entry.name, name.data(), name.size());
  try {
    entries_.push_back(entry);
  } catch (const std::bad_alloc&) {
    broken_ = true;  // an index without some entries would find wrong marks
    return false;
  }
  indexed_ = false;
  return true;
}

// The key of entry i: its name ends in NULs, so its words are read as they
// stand.
MarkIndex::Key MarkIndex::keyat(size_t i) const {
  const Entry& e = entries_[i];
  uint64_t head = 0;
  uint32_t tail = 0;
  std::memcpy(&head, e.name, 8);
  std::memcpy(&tail, e.name + 8, 4);
  return Key{foldword(head), static_cast<uint32_t>(foldword(tail)), static_cast<uint32_t>(i)};
}

// A counting sort: the keys in entry order, the runs' starts, then each key
// at its run's next place, so that each run keeps the entries' order.
void MarkIndex::index() const {
  if (indexed_ || broken_) return;
  indexed_ = true;
  bits_ = 4;
  while ((size_t{1} << bits_) < entries_.size()) ++bits_;
  try {
    std::vector<Key> keys(entries_.size());
    starts_.assign((size_t{1} << bits_) + 1, 0);
    for (size_t i = 0; i < entries_.size(); ++i) {
      keys[i] = keyat(i);
      ++starts_[runof(keys[i]) + 1];
    }
    for (size_t r = 1; r < starts_.size(); ++r) starts_[r] += starts_[r - 1];
    keys_.resize(keys.size());
    std::vector<uint32_t> at(starts_.begin(), starts_.end() - 1);
    for (const Key& key : keys) keys_[at[runof(key)]++] = key;
  } catch (const std::bad_alloc&) {
    keys_.clear();
    starts_.clear();
    broken_ = true;
  }
}

int MarkIndex::entryof(std::string_view name) const {
  int decides = -1;
  bool exactly = false;
  eachfolded(name, [&](int entry, bool exact) {
    if (exactly) return;
    if (exact) {
      decides = entry;  // the first of exactly this name
      exactly = true;
    } else if (decides < 0) {
      decides = entry;
    }
  });
  return decides;
}

std::pair<const MarkIndex::Key*, const MarkIndex::Key*> MarkIndex::candidates(
    std::string_view name) const {
  if (!fits(name) || entries_.empty()) return {nullptr, nullptr};
  index();
  if (broken_) return {nullptr, nullptr};
  keyasked_ = keyof(name.data(), name.size(), 0);
  const size_t run = runof(keyasked_);
  return {keys_.data() + starts_[run], keys_.data() + starts_[run + 1]};
}

// ---- The marks read at start-up ----------------------------------------------

StartMarks::StartMarks(StageRead read)
    : bytes_(read.bytes ? std::make_unique<const std::string>(std::move(*read.bytes)) : nullptr),
      stamp_(read.failure ? std::nullopt : read.stamp),
      readwhole_(bytes_ && !read.failure),
      reader_(bytes_ ? std::string_view(*bytes_) : std::string_view()),
      exact_(readwhole_),
      lines_(bytes_ ? linesof(*bytes_) : 0) {}

int16_t StartMarks::of(std::string_view name) {
  const int num = ++asked_;
  if (!bytes_) return 0;
  if (inorder_) {
    // The names before it were the file's first entries, each once: an
    // entry with exactly this name here is the first that has it.
    std::string_view next;
    int16_t mark = 0;
    // A line as a save writes it gives name itself back.
    if (reader_.next(next, mark, name) && (next.data() == name.data() || next == name)) {
      exact_ = exact_ && reader_.saved();
      return mark;
    }
    inorder_ = false;
    exact_ = false;
    buildindex(num - 1);
  }
  return lookup(name, num);
}

int16_t StartMarks::lookup(std::string_view name, int num) {
  int decides = -1;
  bool exactly = false;
  index_.eachfolded(name, [&](int entry, bool exact) {
    if (exact && !exactly) {
      decides = entry;
      exactly = true;
    } else if (decides < 0) {
      decides = entry;
    }
    // A level of exactly the entry's name goes before the first that
    // matches it folded: that one is kept as the negative number.
    int16_t& by = named_[static_cast<size_t>(entry)];
    if (exact && by <= 0) {
      by = static_cast<int16_t>(num);
    } else if (by == 0) {
      by = static_cast<int16_t>(-num);
    }
  });
  return decides < 0 ? int16_t{0} : index_.markof(decides);
}

void StartMarks::buildindex(int consumed) {
  if (!bytes_) return;
  index_.reserve(lines_);
  MarkReader all(*bytes_);
  std::string_view name;
  int16_t mark = 0;
  size_t entries = 0;
  while (all.next(name, mark) && index_.add(name, mark)) ++entries;
  named_.assign(entries, 0);
  // The entries read in order named the first levels: their folded twins
  // further on are those levels' too.
  MarkReader first(*bytes_);
  for (int num = 1; num <= consumed && first.next(name, mark); ++num) (void)lookup(name, num);
}

void StartMarks::finish(const LevelList& l) {
  marks_.clear();
  // Without a file every level starts unmarked, as changed() takes it.
  if (!bytes_) return;
  marks_.reserve(static_cast<size_t>(l.size()));
  for (const level& rec : l) marks_.push_back(rec.onrand);
  if (inorder_) {
    const std::string_view rest = std::string_view(*bytes_).substr(reader_.offset());
    whole_ = !l.empty() && exact_ && readwhole_ && rest == kStageFileEnd;
    // Lines after the last level's: files that are no levels, or twins.
    std::string_view name;
    int16_t mark = 0;
    if (MarkReader(rest).next(name, mark)) buildindex(asked_);
  }
  index_ = MarkIndex();  // the entries the levels name are noted: the rest is not needed
  if (whole_) {
    // The file is what a save of these marks writes: made again where a
    // save needs it, rather than held through the run.
    reader_ = MarkReader(std::string_view());
    bytes_.reset();
  }
}

std::string StartMarks::wholebytes(const LevelList& l) const {
  std::vector<Kept> none;
  return savedlines(
      l, none, [&](size_t n, const level&) { return n < marks_.size() ? marks_[n] : int16_t{0}; });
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
  // Read in order to the end, every entry named its level: none is noted.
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
  std::string wasbytes;  // the file read at start-up, where it is made again
  const auto compose = [&](const StageRead* now) -> std::optional<Composed> {
    Composed save;
    std::string_view name;
    int16_t mark = 0;
    if (now != nullptr && (!now->bytes || !MarkReader(*now->bytes).next(name, mark))) {
      // Nothing to merge with, and a file without entries holds no save's
      // bytes: the list goes straight out.
      save.straight = &l;
      return save;
    }
    save.bytes = now != nullptr ? mergedbytes(l, start, stg, now->bytes) : start.savedbytes(l, stg);
    if (now == nullptr) {
      save.was = start.bytes();
      if (save.was == nullptr && start.whole()) {
        wasbytes = start.wholebytes(l);
        save.was = &wasbytes;
      }
    } else {
      save.was = now->bytes ? &*now->bytes : nullptr;
    }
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
