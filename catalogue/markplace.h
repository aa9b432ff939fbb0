// Where the marks of a game directory live: its own kvstage.stg, or, where
// this user cannot write that, a copy in the per-user state directory, which
// also keeps the last level played and this user's lock on the saves.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/runmarks.h"
#include "catalogue/stagefile.h"
#include "catalogue/wholefile.h"

namespace kvstage {

// ---- The state directory -----------------------------------------------------

// $XDG_STATE_HOME/kvstage, or $HOME/.local/state/kvstage where that variable
// is unset, empty or not an absolute path; empty where HOME gives none
// either. Each argument is the variable's value, or null.
std::string statedirectory(const char* statehome, const char* home);

// The longest name escapedpath gives, so that a suffix of up to 5 bytes still
// leaves a file name the system takes (255 bytes).
inline constexpr size_t kEscapedPathMax = 250;

// A file name that stands for the absolute path dir, and for no other path,
// as systemd-escape --path names it: the slashes at either end dropped,
// every other "/" a "-", a leading "." and every byte but ASCII letters,
// digits, ":", "_" and "." written "\xNN" in lower-case hex; "/" itself is
// "-". Where that is longer than kEscapedPathMax, its start is kept and "~"
// and a hash of the whole path end it.
std::string escapedpath(std::string_view dir);

// The name the state directory gave dir's files before, with a "-" in front
// (escapedpath's older form).
std::string oldescapedpath(std::string_view dir);

// The absolute path of the current directory; nothing where it has none.
std::optional<std::string> currentdirectory();

// A state directory and its files for one game directory.
class StateDirectory {
 public:
  // dir: the state directory (empty: there is none); gamedir: the game
  // directory's absolute path.
  StateDirectory(std::string dir, std::string_view gamedir);

  bool known() const { return !dir_.empty(); }
  // Where the directory exists and is not this user's own (another user owns
  // it, or its group or others may write it, so that they could change or
  // lock what is kept there), forgets it, so that nothing is read from it or
  // kept there, and says why; says nothing where it may be used.
  std::string checkowner();
  const std::string& path() const { return dir_; }
  // The name of the game directory's file with this suffix, such as ".last".
  std::string name(std::string_view suffix) const { return name_ + std::string(suffix); }
  // Its path in the state directory.
  std::string file(std::string_view suffix) const { return dir_ + "/" + name(suffix); }
  // Gives a file of the older name with this suffix the new name, where
  // there is none of that yet.
  void takeover(std::string_view suffix) const;

  // Creates the state directory and the missing directories above it (mode
  // 0700, under the umask); ENOENT where no state directory is known, EPERM
  // where it is not this user's own.
  Failure make() const;

  // While one lives, make() looks at the directory once and answers from
  // that look: the files written one after another at a game's start go
  // by one look, not one each.
  class Held {
   public:
    explicit Held(const StateDirectory* dir) : dir_(dir) {
      if (dir_ != nullptr) ++dir_->holds_;
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      if (dir_ != nullptr && --dir_->holds_ == 0) dir_->held_.reset();
    }

   private:
    const StateDirectory* dir_;
  };

 private:
  std::string dir_;
  std::string name_;
  std::string oldname_;
  mutable int holds_ = 0;
  mutable std::optional<Failure> held_;  // the look while held
};

// The last level played in a game directory: its file name, kept in the
// state directory.
class LastPlayed {
 public:
  virtual ~LastPlayed() = default;
  // The name kept; nothing where none is, or it cannot be read.
  virtual std::optional<std::string> read() = 0;
  // Keeps name in place of the one kept before: 0, or the errno that stopped it.
  virtual int keep(std::string_view name) = 0;
  // Where it is kept, for messages.
  virtual std::string where() const = 0;
};

// The file "<escaped game directory>.last" in the state directory: the
// name and a line feed, never read through a link, and written whole by a
// rename without waiting for the disk: a crash may lose it, never half of it.
// A file read once is read again only where it changed since.
class LastPlayedFile : public LastPlayed {
 public:
  explicit LastPlayedFile(const StateDirectory& dir) : dir_(dir) {}
  std::optional<std::string> read() override;
  int keep(std::string_view name) override;
  std::string where() const override { return dir_.known() ? dir_.path() : "the state directory"; }

 private:
  const StateDirectory& dir_;
  std::optional<FileStamp> stamp_;   // the file as last read; none: read it
  std::optional<std::string> name_;  // what that read found
};

// ---- One place --------------------------------------------------------------------

// Asked while a save waits for a lock: true gives the save up.
using GiveUp = std::function<bool()>;

// The stage mark file at path, the current directory's by default. Only a
// regular file (or a link to one) is opened, and read. Writing replaces the
// file as a whole (replacefile): a link or anything but a regular file is
// never written through or replaced, and a file without any write permission
// bit is left alone. Saves hold the lock of the file's directory
// (DirectoryLock). Where a base is given, a missing file reads as the base.
class StageFile : public StageStore {
 public:
  // With links refused a link at path is read as no file at all.
  enum class Links { follow, refuse };
  explicit StageFile(std::string path = kStageFileName, Staging staging = Staging::unnamed,
                     Links links = Links::follow, StageFile* base = nullptr)
      : path_(std::move(path)), staging_(staging), links_(links), base_(base) {}
  StageRead read() override;
  std::optional<FileStamp> stamp() override;
  std::vector<Refusal> save(const std::optional<FileStamp>& unchangedif, Compose compose) override;
  bool hasfile(std::string_view name) override;
  void clearstaging(const std::vector<std::string>& names) override;

  const std::string& path() const { return path_; }
  // From now on the wait for a lock is given up at once when giveup() holds:
  // the file keeps its old content.
  void cancelif(GiveUp giveup) { giveup_ = std::move(giveup); }
  // One save under the directory's lock, for this place alone.
  Failure saveonly(const std::optional<FileStamp>& unchangedif, Compose compose);

 private:
  std::string path_;
  Staging staging_;
  Links links_;
  StageFile* base_;
  GiveUp giveup_;
};

// ---- Both places --------------------------------------------------------------

enum class MarkPlace {
  gamedir,    // kvstage.stg in the game directory
  statecopy,  // the copy in the state directory
};

// What decides the place, as start-up finds it.
struct MarkFacts {
  bool leftalone = false;  // kvstage.stg has no write permission bit: left as it is
  bool writable = true;    // canreplace: this user may replace or rewrite kvstage.stg
  bool statecopy = false;  // the state directory holds a copy for this game directory
};

// Where start-up reads the marks: the state copy only where kvstage.stg
// cannot be written, is not kept as it is, and a copy exists.
MarkPlace loadplace(const MarkFacts& facts);

// Whether the marks go to the state copy once kvstage.stg refused them:
// only where this user may not write it (EACCES, EPERM, EROFS), and
// never for a file kept as it is.
bool keepaside(const Failure& refused, const MarkFacts& facts);

// The facts for the stage mark file at stagefile and its state copy.
MarkFacts markfacts(const std::string& stagefile, const std::string& statecopy);

// Whether this process can make new content take the place of the file at
// path, as replacefile would: by a staging file renamed into its place (the
// directory has a write bit, this user may write it, and where it is sticky
// this user owns the file or the directory), or by rewriting the file in
// place (a regular file with a write bit that this user may write, and only
// one name). A file without any write bit is kept as it is, whoever runs.
bool canreplace(const std::string& path);

// Where this user's lock on the saves of a game directory lies: in
// $XDG_RUNTIME_DIR/kvstage (runtime, where it is an absolute path of this
// user's own) or else in the state directory; empty where neither is known.
std::string ownlockpath(const char* runtime, const StateDirectory& dir);

// The marks in their place: reads and saves go to the game directory's file
// or to the state copy as loadplace and keepaside decide. A save that
// canreplace says the game directory cannot take, or that it refuses, goes
// to the state copy, merged with the copy as it finds it, and the later
// reads and saves of the run follow it there. Every save of this user's runs
// in the game directory holds this user's lock at ownlock, which no other
// user can hold. Names beside the stage mark file are the game directory's.
class PlacedMarks : public StageStore {
 public:
  PlacedMarks(StageFile& gamedir, StageFile& statecopy, const StateDirectory& dir,
              const MarkFacts& facts, std::string ownlock = {})
      : gamedir_(gamedir),
        statecopy_(statecopy),
        dir_(dir),
        facts_(facts),
        ownlock_(std::move(ownlock)),
        place_(dir.known() ? loadplace(facts) : MarkPlace::gamedir) {}

  StageRead read() override { return here().read(); }
  std::optional<FileStamp> stamp() override { return here().stamp(); }
  std::vector<Refusal> save(const std::optional<FileStamp>& unchangedif, Compose compose) override;
  bool hasfile(std::string_view name) override { return gamedir_.hasfile(name); }
  void clearstaging(const std::vector<std::string>& names) override {
    gamedir_.clearstaging(names);
  }

  MarkPlace place() const { return place_; }
  void cancelif(const GiveUp& giveup);

 private:
  StageFile& here() { return place_ == MarkPlace::gamedir ? gamedir_ : statecopy_; }
  // Saves to the state copy, and moves the place there where that worked.
  Failure tostatecopy(const std::optional<FileStamp>& unchangedif, Compose compose);

  StageFile& gamedir_;
  StageFile& statecopy_;
  const StateDirectory& dir_;
  MarkFacts facts_;
  std::string ownlock_;
  GiveUp giveup_;
  MarkPlace place_;
};

}  // namespace kvstage
