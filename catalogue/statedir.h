// The per-user state directory: what kvstage keeps for this user about each
// game directory, outside it: the last level played there, and the marks of a
// game directory this user cannot write.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvstage {

// $XDG_STATE_HOME/kvstage, or $HOME/.local/state/kvstage where that variable
// is unset, empty or not an absolute path; empty where HOME gives none
// either. Each argument is the variable's value, or null.
std::string statedirectory(const char* statehome, const char* home);

// The longest name escapedpath gives, so that a suffix of up to 5 bytes still
// leaves a file name the system takes (255 bytes).
inline constexpr size_t kEscapedPathMax = 250;

// A file name that stands for the absolute path dir, and for no other path:
// each "/" becomes "-", and every byte but ASCII letters, digits and ". _ + , = @"
// becomes "%" and two upper-case hex digits ("-" is "%2D", "%" is "%25").
// Where that is longer than kEscapedPathMax, its start is kept and "~" and a
// hash of the whole path end it.
std::string escapedpath(std::string_view dir);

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
  // The file of the game directory with this suffix, such as ".last".
  std::string file(std::string_view suffix) const {
    return dir_ + "/" + name_ + std::string(suffix);
  }

  // Creates the state directory and the missing directories above it (mode
  // 0700, under the umask): 0, or the errno that stopped it (ENOENT where no
  // state directory is known, EPERM where it is not this user's own).
  int make() const;

 private:
  std::string dir_;
  std::string name_;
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
class LastPlayedFile : public LastPlayed {
 public:
  explicit LastPlayedFile(const StateDirectory& dir) : dir_(dir) {}
  std::optional<std::string> read() override;
  int keep(std::string_view name) override;
  std::string where() const override { return dir_.known() ? dir_.path() : "the state directory"; }

 private:
  const StateDirectory& dir_;
};

}  // namespace kvstage
