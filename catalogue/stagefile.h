// The stage mark file, kvstage.stg: a DOS text file that remembers the marks
// from one run to the next. Each line is a mark byte and a level file name, in
// level-list order; "!" ends the file.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/failure.h"
#include "catalogue/level.h"
#include "catalogue/markindex.h"
#include "catalogue/replacefile.h"
#include "catalogue/shortbytes.h"

namespace kvstage {

inline constexpr char kStageFileName[] = "kvstage.stg";

// What a read of the stage mark file found.
struct StageRead {
  // The whole file, the part before what stopped the reading, or nothing
  // when there is no file or it cannot be opened.
  std::optional<std::string> bytes;
  // Why the reading did not get to the file's end (EIO, EACCES, EFBIG for a
  // file over kStageFileMax, ENOMEM...); none when it did or there is no
  // file. A file not read in full is never written back.
  Failure failure;
};

// Where the stage mark file's bytes live: how they are read and written.
class StageStore {
 public:
  virtual ~StageStore() = default;
  virtual StageRead read() = 0;
  // Makes bytes the file's whole content.
  virtual Failure write(std::string_view bytes) = 0;
  // Runs work while no other run saves in the same directory, and returns
  // its result; ECANCELED when the wait was given up.
  using Work = std::function<Failure()>;
  virtual Failure exclusive(const Work& work) = 0;
  // Whether the file is still the one the last read found whole: the same
  // file, size and time of change. False where that read did not find one,
  // and after a write.
  virtual bool unchangedsinceread() = 0;
  // Whether a regular file of this name, not a level of this run, lies beside
  // the stage mark file: its remembered line is kept.
  virtual bool hasfile(std::string_view name) = 0;
  // Called at start-up with the names in the game directory that a save
  // gives its staging files: removes each that a killed save left, while no
  // other run's save holds one of them, unnamed and unlocked yet.
  virtual void clearstaging(const std::vector<std::string>& names) = 0;
};

// Reading stops after this many bytes: savefiles writes at most 15 bytes a
// level, so this is more than twice the largest file it makes.
inline constexpr size_t kStageFileMax = 1 << 20;

// The stage mark file at path, the current directory's by default. Only a
// regular file (or a link to one) is opened, and read. Writing replaces the
// file as a whole (replacefile): a link or anything but a regular file is
// never written through or replaced, and a file without any write permission
// bit is left alone. Saves hold a lock on the file's directory.
class StageFile : public StageStore {
 public:
  // With links refused a link at path is read as no file at all.
  enum class Links { follow, refuse };
  explicit StageFile(std::string path = kStageFileName, Staging staging = Staging::unnamed,
                     Links links = Links::follow)
      : path_(std::move(path)), staging_(staging), links_(links) {}
  StageRead read() override;
  Failure write(std::string_view bytes) override;
  Failure exclusive(const Work& work) override;
  bool hasfile(std::string_view name) override;
  void clearstaging(const std::vector<std::string>& names) override;
  bool unchangedsinceread() override;

  const std::string& path() const { return path_; }

  // From now on a save, or the wait for one, is given up at once when
  // giveup() holds: the file keeps its old content.
  void cancelif(std::function<bool()> giveup) { giveup_ = std::move(giveup); }

 private:
  int fault(SaveStep) const { return giveup_ && giveup_() ? ECANCELED : 0; }

  std::string path_;
  Staging staging_;
  Links links_;
  std::optional<std::string> lastread_;  // what the last read found, when whole
  std::optional<struct stat> readstat_;  // the file it was found in
  std::function<bool()> giveup_;
};

// Calls found(name, mark) for each entry of a stage mark file's bytes, in
// file order, until found returns false. An entry whose name could fit no
// level (empty, longer than kNameMax, or holding a NUL byte) is read to its
// end and left out.
using MarkSink = std::function<bool(std::string_view name, int16_t mark)>;
void readmarks(std::string_view bytes, const MarkSink& found);

// The entries of a stage mark file's bytes, put into index.
void indexmarks(std::string_view bytes, MarkIndex& index);

// The entries of a stage mark file's bytes one at a time, as readmarks gives
// them; the bytes must outlive the reader.
class MarkReader {
 public:
  explicit MarkReader(std::string_view bytes);
  // How many of the bytes the entries read so far took, with the white
  // space after the last.
  size_t offset() const { return static_cast<size_t>(p_ - begin_); }
  // The next entry, false at the end of the entries. name stays good until
  // the next call, or as long as the bytes where it stands in them whole.
  bool next(std::string_view& name, int16_t& mark);
  // The next entry as next() reads it, and whether its line is just what a
  // save writes for it; line: room to make that line in.
  bool next(std::string_view& name, int16_t& mark, bool& saved, std::string& line);
  // Takes the next entry where it is, past the file's first line, just the
  // line a save writes for name: a mark byte that reads back as itself, name,
  // CR LF, and no white space after it. Gives its mark; false, with nothing
  // taken, for any other entry, which next() then reads. Nearly every line of
  // a file a save wrote is taken here, at a few instructions a line. name:
  // a level's (islevelname). Inline: it runs once a level at start-up.
  bool takesaved(std::string_view name, int16_t& mark) {
    const size_t n = name.size();
    // The first line goes the general way; the mark, the name and CR LF must fit.
    if (p_ == begin_ || n - 1 >= kNameMax || static_cast<size_t>(end_ - p_) < n + 3) {
      return false;
    }
    const unsigned char c = *p_;
    const unsigned char* const eol = p_ + 1 + n;
    const unsigned char* const after = eol + 2;
    if ((kSavedLineBytes[c] & kLaterMark) == 0 || eol[0] != '\r' || eol[1] != '\n' ||
        (after < end_ && (kSavedLineBytes[*after] & kFollowsLine) == 0) ||
        !sameshort(p_ + 1, name.data(), n)) {
      return false;
    }
    mark = markof(c);
    p_ = after;
    return true;
  }

 private:
  // What each byte may be about a line a save writes: a later line's mark
  // that reads back as itself, or a byte that may follow the line's CR LF
  // (neither white space nor CR).
  enum : uint8_t { kLaterMark = 1, kFollowsLine = 2 };
  static const std::array<uint8_t, 256> kSavedLineBytes;

  // The mark byte c as the signed 8-bit value it stands for: 0x80 to 0xFF
  // are -128 to -1.
  static int16_t markof(unsigned char c) { return static_cast<int16_t>(c < 0x80 ? c : c - 0x100); }

  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
  char name_[kNameMax];
};

// The byte that ends the entries of a stage mark file, and a save's bytes.
inline constexpr std::string_view kStageFileEnd = "!";

// Appends the line a save writes for name with mark; first: the file's first
// line. The mark is written so that it reads back where it stands (see
// markbytes).
void appendmarkline(std::string& bytes, int16_t mark, std::string_view name, bool first);

// The bytes of a stage mark file that remembers the marks of the level list l.
// A mark byte that would not read back as itself where it stands (0x0D, 0x1A,
// "!", or white space after the first line) is written as 0x00: such a mark
// is never 1, so the level stays unmarked, and the lines after it stay whole.
std::string markbytes(const LevelList& l);

}  // namespace kvstage
