// The stage mark file's format, kvstage.stg: a DOS text file that remembers
// the marks from one run to the next. Each line is a mark byte and a level
// file name, in level-list order; "!" ends the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "catalogue/level.h"

namespace kvstage {

inline constexpr char kStageFileName[] = "kvstage.stg";

// The byte that ends the entries of a stage mark file, and a save's bytes.
inline constexpr std::string_view kStageFileEnd = "!";

// Reading stops after this many bytes: a save writes at most 15 bytes a
// level, so this is more than twice the largest file it makes.
inline constexpr size_t kStageFileMax = 1 << 20;

// The entries of a stage mark file's bytes one at a time, in file order; the
// bytes must outlive the reader. An entry whose name could fit no level
// (empty, longer than kNameMax, or holding a NUL byte) is read to its end
// and left out.
class MarkReader {
 public:
  explicit MarkReader(std::string_view bytes);
  // The next entry, false at the end of the entries. name stays good until
  // the next call, or as long as the bytes where it stands in them whole.
  // expect: the name the entry is likely to have (a level's, with no white
  // space or control byte), which a line just as a save writes it is taken
  // for at once.
  // Inline: at start-up it runs once a level.
  bool next(std::string_view& name, int16_t& mark, std::string_view expect = {}) {
    // The line a save writes for expect, past the first: a mark that reads
    // back as itself, the name, CR LF, and no white space or CR after it.
    const size_t n = expect.size();
    if (n != 0 && p_ != begin_ && static_cast<size_t>(end_ - p_) >= n + 3 &&
        (kLineBytes[*p_] & kLaterMark) != 0 && samebytes(p_ + 1, expect.data(), n) &&
        p_[n + 1] == '\r' && p_[n + 2] == '\n' &&
        (p_ + n + 3 == end_ || (kLineBytes[p_[n + 3]] & kFollowsLine) != 0)) {
      mark = static_cast<int16_t>(*p_ < 0x80 ? *p_ : *p_ - 0x100);
      name = expect;  // the same bytes
      saved_ = true;
      p_ += n + 3;
      return true;
    }
    return readentry(name, mark);
  }
  // Whether the entry last read is just the line a save writes for it: a
  // mark byte that reads back as itself, the name, CR LF, and no white space
  // after it.
  bool saved() const { return saved_; }
  // How many of the bytes the entries read so far took, with the white
  // space after the last.
  size_t offset() const { return static_cast<size_t>(p_ - begin_); }

 private:
  // What a byte may be about a line a save writes: a later line's mark that
  // reads back as itself, or a byte that may follow the line's CR LF
  // (neither white space nor CR).
  enum : uint8_t { kLaterMark = 1, kFollowsLine = 2 };
  static const std::array<uint8_t, 256> kLineBytes;

  // next() for any entry but the line a save writes for expect.
  bool readentry(std::string_view& name, int16_t& mark);
  // The line a save writes, past the first, taken whole where it stands
  // next; false, with nothing taken, for any other.
  bool takesavedline(std::string_view& name, int16_t& mark);

  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
  bool saved_ = false;
  char name_[kNameMax];  // a name with CRs in it, as read
};

// Appends the line a save writes for name with mark; first: the file's
// first line. A mark byte that would not read back as itself where it stands
// (0x0D, 0x1A, "!", or white space after the first line) is written as 0x00:
// such a mark is never 1, so the level stays unmarked, and the lines after
// it stay whole.
void appendmarkline(std::string& bytes, int16_t mark, std::string_view name, bool first);

// The most bytes a line takes: a CR before an LF mark, the mark, the name
// and CR LF.
inline constexpr size_t kMarkLineMax = 1 + 1 + kNameMax + 2;

// Writes the line a save writes for the level rec at out, which has room
// for kMarkLineMax bytes, as appendmarkline does; gives the end of it.
char* putmarkline(char* out, const level& rec, bool first);

}  // namespace kvstage
