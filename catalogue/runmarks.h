// The marks of a run: the stage mark file read once at start-up, what the
// levels started with, and the save at the ways out, merged with what the
// file holds by then.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/level.h"
#include "catalogue/nameindex.h"
#include "catalogue/stagefile.h"
#include "system/failure.h"
#include "system/functionref.h"

namespace kvstage {

// What tells a file from the same file changed or replaced: the file, its
// size and its time of change.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// What a read of the stage mark file found.
struct StageRead {
  // The whole file, the part before what stopped the reading, or nothing
  // when there is no file or it cannot be opened.
  std::optional<std::string> bytes;
  // Why the reading did not get to the file's end (EIO, EACCES, EFBIG for a
  // file over kStageFileMax, ENOMEM...); none when it did or there is no
  // file. A file not read in full is never written back.
  Failure failure;
  // The file read, where it was read whole.
  std::optional<FileStamp> stamp;
};

// Why the marks could not be kept in one place: the file, for messages.
struct Refusal {
  std::string where;
  Failure failure;
};

// What a save writes, and what the file held, where that is known: where
// only marks differ, they alone are written in place. Where straight is set,
// the bytes are instead those of that list written straight out, made a
// piece at a time as they are written (putstraight), with nothing to compare
// them with; and where wasmarks is set beside it, the file holds that list
// straight out in those marks, by level, made again only where the file is
// rewritten in place.
struct Composed {
  std::string bytes;
  const std::string* was = nullptr;
  const LevelList* straight = nullptr;
  const std::vector<int16_t>* wasmarks = nullptr;
  // The bytes, whole.
  std::string whole() const;
};

// Hands put the bytes of a save that writes l straight out, every level in
// its mark, a few thousand lines at a time: those of mergedbytes with
// nothing to merge with. Where marks are given, the levels are written in
// those, by level, instead (0 past their end).
Failure putstraight(const LevelList& l, FunctionRef<Failure(std::string_view)> put,
                    const std::vector<int16_t>* marks = nullptr);

// Where the stage mark file's bytes live: how they are read and saved.
class StageStore {
 public:
  virtual ~StageStore() = default;
  // The file as start-up reads it.
  virtual StageRead read() = 0;
  // The bytes a save writes, given the file as it is now (null: just the
  // file that was read with the stamp asked for); nothing: leave it as it is.
  using Compose = FunctionRef<std::optional<Composed>(const StageRead* now)>;
  // One save, while no other save of this user, nor where it can be had
  // within a bound of another user, changes the file: the file read as it is
  // now, the bytes composed from it, and written. Each place that refused
  // them, in the order tried; none: saved (or left as it was).
  virtual std::vector<Refusal> save(const std::optional<FileStamp>& unchangedif,
                                    Compose compose) = 0;
  // Whether a regular file of this name, not a level of this run, lies beside
  // the stage mark file: its remembered line is kept.
  virtual bool hasfile(std::string_view name) = 0;
  // The file start-up reads, as it is now; nothing where there is none.
  virtual std::optional<FileStamp> stamp() = 0;
  // Called at start-up with the names in the game directory that a save
  // gives its staging files: removes each that a killed save left.
  virtual void clearstaging(const std::vector<std::string>& names) = 0;
};

class LevelIndex;

// The marks a run's levels started with, from the stage mark file read once
// at start-up. The levels of a directory are asked for once each, in
// directory order. While the file names them in that order, each is read off
// the file as it is asked for; from the first other name on, the levels are
// indexed once all are listed, and the file's entries walked once. Held
// beside the level list, by its owner.
class StartMarks {
 public:
  StartMarks() = default;  // no file
  explicit StartMarks(StageRead read);
  StartMarks(StartMarks&&) = default;
  StartMarks& operator=(StartMarks&&) = default;

  // The mark remembered for the next level of the directory.
  int16_t of(std::string_view name);
  // Once every level of l was asked for: gives the levels asked for out of
  // the file's order their marks, and takes the marks as those they start
  // with.
  void finish(LevelList& l);

  // Whether mark is another than the n-th level (from 0) started with; a
  // level not seen at the start counts as started unmarked (0).
  bool changed(size_t n, int16_t mark) const { return mark != (n < marks_.size() ? marks_[n] : 0); }
  // Whether a level of l has another mark than it started the run with.
  bool anychanged(const LevelList& l) const;
  // Takes the marks of l as those the levels start with from now on, as
  // after a save: the file read at start-up is forgotten.
  void startwith(const LevelList& l);

  // The file read at start-up held exactly what a save of the level list
  // would write: its levels, in their order, with their marks, and nothing
  // else.
  bool whole() const { return whole_; }
  // The file read at start-up, where it was read whole and is still known.
  const std::optional<FileStamp>& stamp() const { return stamp_; }
  const std::vector<int16_t>& marks() const { return marks_; }
  // The file as start-up read it, while it is still what the levels started
  // with; null: none, a whole() file, which is l straight out in marks(), or
  // a file of straight().
  const std::string* bytes() const { return bytes_.get(); }
  // Whether a save of the file read at start-up, where it is the file still,
  // writes the list straight out: every entry named a level, it was no
  // save's bytes, and it is held no more.
  bool straight() const { return !bytes_ && !whole_; }
  // Whether the file start-up reads is still the one it read whole: the one
  // answer to whether the file changed since.
  bool unchanged(StageStore& stg) const { return stamp_ && stg.stamp() == stamp_; }

  // The bytes a save writes for l where the file holds what start-up read
  // (see mergedbytes).
  std::string savedbytes(const LevelList& l, StageStore& stg) const;

 private:
  // Gives each level of l the mark of the file's first entry of exactly its
  // name, or else of the first that matches it folded; whether every entry
  // names a level.
  bool walk(LevelList& l, const LevelIndex& index);
  // Notes by entry the level that names it, for the lines a save keeps.
  void noteentries(const LevelIndex& index);

  std::unique_ptr<const std::string> bytes_;  // where the reader reads: never moves
  std::optional<FileStamp> stamp_;
  bool readwhole_ = false;  // read to its end
  MarkReader reader_{std::string_view()};
  bool inorder_ = true;
  bool exact_ = false;  // every line so far as a save writes it
  bool whole_ = false;
  int asked_ = 0;  // levels asked for
  // By entry of the file, where one names no level: the level that names
  // it (0: none), for the lines of files that are no levels, which a save
  // keeps. Where every entry names a level, none is noted.
  std::vector<int16_t> named_;
  std::vector<int16_t> marks_;  // by level, from the first
};

// The lines of a stage mark file's bytes, and one: about as many as its
// entries.
size_t linesof(std::string_view bytes);

// The bytes a save writes where the file holds now, for every level of l in
// list order: the mark this run gave it (R pressed, see start.changed);
// otherwise the mark now remembered for its name; otherwise its own. A line
// whose name is no level of l but stg.hasfile is kept as it was, after the
// level whose line it followed. Without a file the list is written straight
// out.
std::string mergedbytes(const LevelList& l, const StartMarks& start, StageStore& stg,
                        const std::optional<std::string>& now);

// What savefiles did.
struct SaveResult {
  bool changed = false;          // a level's mark is not the one it started the run with
  Failure failure;               // why the first place tried refused the marks, if one did
  std::vector<Refusal> refused;  // each place that refused them; empty: kept
  // Each place that refused the marks and why, for a message.
  std::string why() const;
};

// Rewrites the stage mark file from the level list merged with what the
// file holds now (mergedbytes), one save at a time, unless it already holds
// exactly those bytes: then it is not touched at all. Where no mark changed
// since the start, the file read then held just what a save writes and it is
// still that file, not even the lock is taken, nor the merge built. Leaves it
// alone when l is empty, and when it cannot be read to its end. The run goes
// on whatever happens; the result says whether marks were lost. After a save
// the marks saved count as those the levels started with.
SaveResult savefiles(const LevelList& l, StageStore& stg, StartMarks& start);

}  // namespace kvstage
