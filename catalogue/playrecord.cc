#include "catalogue/playrecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "catalogue/markplace.h"
#include "catalogue/wholefile.h"
#include "system/descriptor.h"
#include "system/eintr.h"
#include "system/fileio.h"

namespace kvstage {

namespace {

// Bytes read of a record at most: a line of every level the list can hold
// is far fewer. A longer file is none of kvstage's.
constexpr size_t kPlayRecordMax = size_t{4} << 20;

// Days from 1970-01-01 to the civil date y-m-d (proleptic Gregorian), and
// back: worked out here, since the record may hold a line for each of
// thousands of levels.
int64_t daysfromcivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t y;
  int m, d;
};

Civil civilfromdays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// "2027-01-02T14:05:00Z" for a time of the years 0 to 9999.
std::string utcstamp(int64_t when) {
  constexpr int64_t kDay = 86400;
  const int64_t days = (when >= 0 ? when : when - (kDay - 1)) / kDay;
  const int64_t second = when - days * kDay;
  const Civil c = civilfromdays(days);
  std::string text = "0000-00-00T00:00:00Z";
  const auto put = [&](size_t at, int64_t value, int width) {
    for (int k = width - 1; k >= 0; --k, value /= 10) {
      text[at + static_cast<size_t>(k)] = static_cast<char>('0' + value % 10);
    }
  };
  put(0, std::clamp<int64_t>(c.y, 0, 9999), 4);
  put(5, c.m, 2);
  put(8, c.d, 2);
  put(11, second / 3600, 2);
  put(14, second / 60 % 60, 2);
  put(17, second % 60, 2);
  return text;
}

// A whole unsigned decimal number of 1 to 18 digits.
std::optional<int64_t> number(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool validday(int64_t y, int64_t m, int64_t d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m >= 1 && m <= 12 && d >= 1 && d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// A time as utcstamp writes it; nothing for any other text.
std::optional<int64_t> parsestamp(std::string_view text) {
  constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kForm.size()) return std::nullopt;
  for (size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return std::nullopt;
  }
  const auto field = [&](size_t at, size_t width) {
    int64_t value = 0;
    for (size_t i = at; i < at + width; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const int64_t y = field(0, 4), m = field(5, 2), d = field(8, 2);
  const int64_t h = field(11, 2), mi = field(14, 2), s = field(17, 2);
  if (!validday(y, m, d) || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return daysfromcivil(y, m, d) * 86400 + h * 3600 + mi * 60 + s;
}

// The fields of a line after its name, up to its line feed: "STARTS LAST
// STATUS SECONDS"; nothing where they are damaged.
std::optional<Play> parsefields(std::string_view text) {
  std::string_view fields[4];
  size_t count = 0;
  for (size_t from = 0; count < 4; ++count) {
    const size_t end = count < 3 ? text.find(' ', from) : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    fields[count] = text.substr(from, end - from);
    from = end + 1;
  }
  const auto starts = number(fields[0]);
  const auto last = parsestamp(fields[1]);
  if (!starts || *starts < 1 || *starts > INT32_MAX || !last) return std::nullopt;
  Play play;
  play.starts = static_cast<int>(*starts);
  play.laststart = *last;
  if (fields[2] == "-" && fields[3] == "-") return play;
  const auto code = number(fields[2]);
  const auto played = number(fields[3]);
  if (!code || *code > INT32_MAX || !played) return std::nullopt;
  play.ended = true;
  play.status = static_cast<int>(*code);
  play.seconds = *played;
  return play;
}

// Whether bytes start with the header line and end in a line feed, as every
// record does.
bool framed(std::string_view bytes) {
  constexpr std::string_view kHeader = kPlayRecordHeader;
  return bytes.size() > kHeader.size() && bytes.substr(0, kHeader.size()) == kHeader &&
         bytes[kHeader.size()] == '\n' && bytes.back() == '\n';
}

// Each line after the header of a framed record: where its name starts, and
// how long it is; false at the first line without a name.
template <typename Each>
bool eachline(std::string_view bytes, Each&& each) {
  constexpr std::string_view kHeader = kPlayRecordHeader;
  for (size_t at = kHeader.size() + 1; at < bytes.size();) {
    const size_t blank = bytes.find(' ', at);
    const size_t end = bytes.find('\n', at);
    if (blank > end || blank == at || blank - at > static_cast<size_t>(kNameMax)) return false;
    if (!each(at, blank - at)) return false;
    at = end + 1;
  }
  return true;
}

constexpr uint64_t kOnes = 0x0101010101010101;
constexpr uint64_t kHighs = 0x8080808080808080;

uint64_t word(const char* at) {
  uint64_t w = 0;
  std::memcpy(&w, at, sizeof w);
  return w;
}

// The bytes of w that are 0, as their high bits: exact up to the first.
uint64_t zeros(uint64_t w) { return (w - kOnes) & ~w & kHighs; }

// Whether line starts with the k bytes of name that end at a NUL in the
// word w of name (its first NUL marked in z), then a blank: their count
// where it does, 0 otherwise.
size_t endsat(uint64_t w, uint64_t text, uint64_t z, size_t from, const char* line) {
  const auto k = static_cast<size_t>(std::countr_zero(z)) / 8;
  const uint64_t mask = (uint64_t{1} << (8 * k)) - 1;
  return ((w ^ text) & mask) == 0 && line[from + k] == ' ' ? from + k : 0;
}

// Whether the line at `line` starts with the level's name and a blank: the
// length of the name where it does, 0 otherwise. A word at a time where
// there is room: a merge walk compares most lines with one level only. The
// record ends in a line feed, which no name holds.
size_t startswith(const char* line, const char* end, const level& l) {
  constexpr size_t kTail = kNameMax + 1 - 8;  // the second word of a name
  static_assert(kTail > 0 && kTail <= 8 && sizeof l.name == kNameMax + 1);
  if (std::endian::native == std::endian::little && end - line > kNameMax) {
    const uint64_t first = word(l.name);
    const uint64_t text = word(line);
    if (const uint64_t z = zeros(first); z != 0) return endsat(first, text, z, 0, line);
    if (first != text) return 0;
    // name[kNameMax] is NUL: the second word holds one.
    const uint64_t second = word(l.name + kTail);
    return endsat(second, word(line + kTail), zeros(second), kTail, line);
  }
  size_t k = 0;
  while (l.name[k] != '\0' && l.name[k] == line[k]) ++k;
  return l.name[k] == '\0' && line[k] == ' ' ? k : 0;
}

}  // namespace

RecordText RecordText::of(std::string_view bytes) {
  std::shared_ptr<char[]> data(new char[bytes.size()]);
  std::memcpy(data.get(), bytes.data(), bytes.size());
  return RecordText{std::move(data), bytes.size()};
}

bool PlayRecord::inorder(const LevelList& bl) {
  const std::string_view bytes = text_.view();
  const char* const base = bytes.data();
  const char* const end = base + bytes.size();
  // About the shortest line: room for every entry at once.
  entries_.reserve(std::min<size_t>(bytes.size() / 36, static_cast<size_t>(bl.size())));
  auto next = bl.begin();
  for (const char* line = base + sizeof kPlayRecordHeader; line != end;) {
    size_t length = 0;
    while (next != bl.end() && (length = startswith(line, end, *next)) == 0) ++next;
    if (next == bl.end()) return false;
    entries_.push_back(Entry::line(next->num, static_cast<size_t>(line - base), length));
    ++next;
    const char* fields = line + length + 1;
    line =
        static_cast<const char*>(std::memchr(fields, '\n', static_cast<size_t>(end - fields))) + 1;
  }
  return true;
}

PlayRecord PlayRecord::parse(RecordText text, const LevelList& bl) {
  PlayRecord record;
  record.text_ = std::move(text);
  const std::string_view bytes = record.text_.view();
  if (!framed(bytes)) return PlayRecord{};
  // The record names its levels in list order, as it was written: as a rule
  // one pass over the list finds them all, in turn.
  if (record.inorder(bl)) return record;
  record.entries_.clear();
  // The directory's order changed since, or a line is damaged: each level
  // is looked up by name, where every line has one.
  const char* const base = bytes.data();
  std::vector<std::string_view> names;
  if (!eachline(bytes, [&](size_t at, size_t length) {
        names.push_back(bytes.substr(at, length));
        return true;
      })) {
    return PlayRecord{};
  }
  std::stable_sort(names.begin(), names.end());
  for (const level& l : bl) {
    const std::string_view key = l.name;
    const auto found = std::lower_bound(names.begin(), names.end(), key);
    if (found != names.end() && *found == key) {
      record.entries_.push_back(
          Entry::line(l.num, static_cast<size_t>(found->data() - base), found->size()));
    }
  }
  return record;
}

std::string_view PlayRecord::name(const Entry& e) const {
  return (e.own ? std::string_view(names_) : text_.view()).substr(e.at, e.length);
}

bool PlayRecord::valid(const Entry& e) const {
  if (e.read == Read::no) {
    const std::string_view text = text_.view();
    const size_t fields = e.at + e.length + 1;
    const size_t end = text.find('\n', fields);
    const std::optional<Play> play = parsefields(text.substr(fields, end - fields));
    e.read = play ? Read::valid : Read::damaged;
    if (play) {
      e.play = static_cast<uint16_t>(plays_.size());
      plays_.push_back(*play);
    }
  }
  return e.read == Read::valid;
}

std::string PlayRecord::bytes() const {
  std::string out = kPlayRecordHeader;
  out.push_back('\n');
  out.reserve(out.size() + entries_.size() * 56);
  char digits[24];
  const auto put = [&](int64_t n) {
    const auto result = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, result.ptr);
  };
  for (const Entry& e : entries_) {
    if (!valid(e)) continue;  // rewritten without it
    const Play& play = plays_[e.play];
    out.append(name(e));
    out.push_back(' ');
    put(play.starts);
    out.push_back(' ');
    out += utcstamp(play.laststart);
    out.push_back(' ');
    if (play.ended) {
      put(play.status);
      out.push_back(' ');
      put(play.seconds);
    } else {
      out += "- -";
    }
    out.push_back('\n');
  }
  return out;
}

const PlayRecord::Entry* PlayRecord::entry(int num) const {
  // Where every level up to num was played, its entry is the num-th.
  const auto at = static_cast<size_t>(num) - 1;
  if (num >= 1 && at < entries_.size() && entries_[at].num == num) return &entries_[at];
  const auto found = std::lower_bound(entries_.begin(), entries_.end(), num,
                                      [](const Entry& e, int n) { return e.num < n; });
  return found != entries_.end() && found->num == num ? &*found : nullptr;
}

bool PlayRecord::empty() const {
  return std::none_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return valid(e); });
}

const Play* PlayRecord::of(int num) const {
  const Entry* e = entry(num);
  return e != nullptr && valid(*e) ? &plays_[e->play] : nullptr;
}

PlayMark PlayRecord::mark(int num) const {
  const Play* play = of(num);
  if (play == nullptr) return PlayMark::none;
  return play->ended && play->status == 0 ? PlayMark::won : PlayMark::played;
}

int PlayRecord::nextunplayed(int num, int maxnum) const {
  for (int step = 1; step <= maxnum; ++step) {
    const int candidate = (std::max(num, 0) + step - 1) % maxnum + 1;
    if (of(candidate) == nullptr) return candidate;
  }
  return 0;
}

void PlayRecord::started(int num, std::string_view name, int64_t when) {
  const Entry* known = entry(num);
  if (known == nullptr || !valid(*known)) {
    if (known == nullptr) {
      const auto at = std::lower_bound(entries_.begin(), entries_.end(), num,
                                       [](const Entry& e, int n) { return e.num < n; });
      Entry e =
          Entry::line(num, names_.size(), std::min(name.size(), static_cast<size_t>(kNameMax)));
      e.own = true;
      names_.append(name.substr(0, e.length));
      known = &*entries_.insert(at, e);
    }
    known->read = Read::valid;  // a damaged line is started afresh
    known->play = static_cast<uint16_t>(plays_.size());
    plays_.emplace_back();
  }
  Play& play = plays_[known->play];
  if (play.starts < INT32_MAX) ++play.starts;
  play.laststart = when;
}

void PlayRecord::ended(int num, int status, int64_t seconds) {
  const Entry* e = entry(num);
  if (e == nullptr || !valid(*e)) return;
  Play& play = plays_[e->play];
  play.ended = true;
  play.status = status;
  play.seconds += std::max<int64_t>(seconds, 0);
}

namespace {

// The bytes of the file at path, where it is a regular file of at most
// kPlayRecordMax bytes; none otherwise.
RecordText readrecord(const std::string& path) {
  struct stat st {};
  const Fd fd(openregular(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC, false, &st));
  if (!fd.valid()) return {};
  RecordText text;
  // A file of another kind is told by its first bytes, and read no further.
  constexpr std::string_view kHeader = kPlayRecordHeader;
  char start[kHeader.size()];
  const bool ours = retryeintr([&] { return ::pread(fd.get(), start, sizeof start, 0); }) ==
                        static_cast<ssize_t>(sizeof start) &&
                    std::string_view(start, sizeof start) == kHeader;
  if (ours && st.st_size > 0 && std::cmp_less_equal(st.st_size, kPlayRecordMax)) {
    // Read as it is, never set first: the file may be megabytes.
    std::shared_ptr<char[]> data(new char[static_cast<size_t>(st.st_size)]);
    size_t length = 0;
    while (std::cmp_less(length, st.st_size)) {
      const ssize_t n = retryeintr([&] {
        return ::read(fd.get(), data.get() + length, static_cast<size_t>(st.st_size) - length);
      });
      if (n <= 0) break;
      length += static_cast<size_t>(n);
    }
    text = RecordText{std::move(data), length};
  }
  return text;
}

}  // namespace

const PlayRecord& PlayRecorder::load(const LevelList& bl) {
  if (!loaded_ && dir_ != nullptr && dir_->known()) {
    kept_ = readrecord(dir_->file(kPlayRecordSuffix));
  }
  loaded_ = true;
  record_ = PlayRecord::parse(kept_, bl);
  return record_;
}

void PlayRecorder::starting(int num, std::string_view name, int64_t when) {
  num_ = num;
  name_ = name;
  began_ = when;
}

void PlayRecorder::started(std::optional<int> status, int64_t now) {
  if (dir_ == nullptr || !dir_->known() || num_ == 0) return;
  before_ = record_;
  record_.started(num_, name_, began_);
  if (status) record_.ended(num_, *status, now - began_);
  write(record_.bytes());
}

void PlayRecorder::takeback() {
  if (dir_ == nullptr || !dir_->known()) return;
  record_ = before_;
  write(record_.bytes());
}

void PlayRecorder::write(const std::string& bytes) {
  kept_ = RecordText::of(bytes);
  // Where the state directory cannot be used the hand-off has said so once.
  if (dir_->make()) return;
  replacefile(dir_->file(kPlayRecordSuffix), bytes, Staging::unnamed, {}, Flush::none);
}

}  // namespace kvstage
