#include "catalogue/markplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "catalogue/savelock.h"
#include "system/descriptor.h"
#include "system/eintr.h"
#include "system/fileio.h"
#include "system/pathparts.h"

namespace kvstage {

namespace {

// Where a variable names a directory: set, and an absolute path.
bool absolute(const char* value) { return value != nullptr && value[0] == '/'; }

bool plainbyte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
         c == '_' || c == '.';
}

// 64-bit FNV-1a: enough to tell long paths apart, and the same on every run.
uint64_t pathhash(std::string_view s) {
  uint64_t h = 14695981039346656037ULL;
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

// Cuts name to kEscapedPathMax with "~" and the hash of dir, before an escape.
void shorten(std::string& name, std::string_view dir, size_t escape) {
  if (name.size() <= kEscapedPathMax) return;
  constexpr char kHex[] = "0123456789ABCDEF";
  size_t keep = kEscapedPathMax - 17;  // "~" and 16 hex digits
  for (size_t back = 1; back < escape; ++back) {
    if (name[keep - back] == (escape == 4 ? '\\' : '%')) keep -= back;
  }
  name.resize(keep);
  name.push_back('~');
  const uint64_t h = pathhash(dir);
  for (int shift = 60; shift >= 0; shift -= 4) name.push_back(kHex[(h >> shift) & 0x0F]);
}

// Bytes read of the last level's file at most: a name and its line feed
// are far fewer.
constexpr size_t kLastPlayedMax = 256;

// Why the directory at dir is not this user's own, st being what lstat
// found there (followed here where it is a link of this user's); nothing
// where it is, or where there is no directory to speak of.
std::string notownat(const std::string& dir, struct stat& st) {
  if (S_ISLNK(st.st_mode)) {
    if (st.st_uid != ::geteuid()) return "owned by another user";
    if (::stat(dir.c_str(), &st) != 0) return {};
  }
  if (!S_ISDIR(st.st_mode)) return {};
  if (st.st_uid != ::geteuid()) return "owned by another user";
  if ((st.st_mode & 022) != 0) return "writable by others";
  return {};
}

std::string notown(const std::string& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 ? notownat(dir, st) : std::string();
}

// Makes the directory at path and those missing above it, from the lowest
// that is missing down: 0 where path was made here, EEXIST where it was
// there, else the errno that stopped it.
int makepath(const std::string& path) {
  if (retryeintr([&] { return ::mkdir(path.c_str(), 0700); }) == 0) return 0;
  if (errno != ENOENT) return errno;
  const size_t slash = path.find_last_of('/');
  if (slash == 0 || slash == std::string::npos) return ENOENT;
  const int above = makepath(path.substr(0, slash));
  if (above != 0 && above != EEXIST) return above;
  return retryeintr([&] { return ::mkdir(path.c_str(), 0700); }) == 0 ? 0 : errno;
}

// The state directory as make() finds it: there and this user's own, or
// made now. As a rule an earlier run made it: at the hand-off least of all
// is anything made.
Failure lookormake(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    // Made here, it is this user's own under any umask.
    const int made = makepath(dir);
    if (made == 0) return {};
    if (made != EEXIST) return Failure{made, FailStep::statedir};
    // Another run, or another user, made it meanwhile.
    if (::lstat(dir.c_str(), &st) != 0) return Failure{errno, FailStep::statedir};
  }
  // Another user may have made it since start-up looked.
  if (!notownat(dir, st).empty()) return Failure{EPERM, FailStep::statedir};
  return S_ISDIR(st.st_mode) ? Failure{} : Failure{ENOTDIR, FailStep::statedir};
}

FileStamp stampof(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

}  // namespace

// ---- The state directory -----------------------------------------------------

std::string statedirectory(const char* statehome, const char* home) {
  if (absolute(statehome)) return std::string(statehome) + "/kvstage";
  if (absolute(home)) return std::string(home) + "/.local/state/kvstage";
  return {};
}

std::string escapedpath(std::string_view dir) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  size_t at = 0;
  while (at < dir.size()) {
    const size_t slash = std::min(dir.find('/', at), dir.size());
    const std::string_view part = dir.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;  // "//" and "/./" name no directory
    if (!name.empty()) name.push_back('-');
    for (const char c : part) {
      if (plainbyte(c) && !(name.empty() && c == '.')) {
        name.push_back(c);
      } else {
        const auto b = static_cast<unsigned char>(c);
        name += "\\x";
        name.push_back(kHex[b >> 4]);
        name.push_back(kHex[b & 0x0F]);
      }
    }
  }
  if (name.empty()) return "-";
  shorten(name, dir, 4);
  return name;
}

std::string oldescapedpath(std::string_view dir) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (const char c : dir) {
    if (c == '/') {
      name.push_back('-');
    } else if (plainbyte(c) ? c != ':' : (c == '+' || c == ',' || c == '=' || c == '@')) {
      name.push_back(c);
    } else {
      const auto b = static_cast<unsigned char>(c);
      name.push_back('%');
      name.push_back(kHex[b >> 4]);
      name.push_back(kHex[b & 0x0F]);
    }
  }
  shorten(name, dir, 3);
  return name;
}

std::optional<std::string> currentdirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE || buffer.size() >= (1U << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

StateDirectory::StateDirectory(std::string dir, std::string_view gamedir)
    : dir_(std::move(dir)), name_(escapedpath(gamedir)), oldname_(oldescapedpath(gamedir)) {}

std::string StateDirectory::checkowner() {
  if (dir_.empty()) return {};
  std::string why = notown(dir_);
  if (!why.empty()) dir_.clear();
  return why;
}

void StateDirectory::takeover(std::string_view suffix) const {
  if (dir_.empty()) return;
  const std::string old = dir_ + "/" + oldname_ + std::string(suffix);
  // Made once: where the new name is taken already, the old file stays.
  struct stat st {};
  if (::lstat(old.c_str(), &st) != 0) return;  // as a rule there is none
  (void)retryeintr([&] {
    return ::renameat2(AT_FDCWD, old.c_str(), AT_FDCWD, file(suffix).c_str(), RENAME_NOREPLACE);
  });
}

Failure StateDirectory::make() const {
  if (dir_.empty()) return Failure{ENOENT, FailStep::statedir};
  if (held_) return *held_;
  const Failure made = lookormake(dir_);
  if (holds_ > 0) held_ = made;
  return made;
}

std::optional<std::string> LastPlayedFile::read() {
  if (!dir_.known()) return std::nullopt;
  const std::string path = dir_.file(".last");
  struct stat st {};
  if (stamp_ && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && stampof(st) == *stamp_) {
    return name_;
  }
  stamp_.reset();
  const Fd fd(openregular(AT_FDCWD, path.c_str(), O_RDONLY, false, &st));
  if (!fd.valid()) return std::nullopt;
  std::string bytes;
  // What a failed read leaves is taken as it is, and read again next time.
  if (!readall(fd.get(), kLastPlayedMax, kLastPlayedMax, bytes)) stamp_ = stampof(st);
  name_.reset();
  const size_t end = bytes.find('\n');
  if (end == std::string::npos || end == 0 || end > static_cast<size_t>(kNameMax)) {
    return std::nullopt;  // no whole name: not a file this program wrote
  }
  bytes.resize(end);
  name_ = bytes;
  return bytes;
}

int LastPlayedFile::keep(std::string_view name) {
  stamp_.reset();  // the file is read again after a keep, whether or not it worked
  if (const Failure failed = dir_.make()) return failed.error;
  std::string bytes(name);
  bytes.push_back('\n');
  return replacefile(dir_.file(".last"), bytes, Staging::unnamed, std::nullopt, Flush::none).error;
}

// ---- One place --------------------------------------------------------------------

StageRead StageFile::read() {
  struct stat st {};
  const Fd fd(openregular(AT_FDCWD, path_.c_str(), O_RDONLY, links_ == Links::follow, &st));
  if (!fd.valid()) {
    const bool none = errno == ENOENT || (errno == ELOOP && links_ == Links::refuse);
    if (none && base_ != nullptr) return base_->read();
    return StageRead{std::nullopt, Failure{none ? 0 : errno, FailStep::read}, std::nullopt};
  }
  StageRead read{std::string(), {}, std::nullopt};
  const auto size = static_cast<size_t>(std::max<off_t>(st.st_size, 0));
  read.failure = readall(fd.get(), kStageFileMax, size, *read.bytes);
  if (!read.failure) read.stamp = stampof(st);
  return read;
}

std::optional<FileStamp> StageFile::stamp() {
  struct stat st {};
  const auto look = links_ == Links::follow ? ::stat : ::lstat;
  const int found = retryeintr([&] { return look(path_.c_str(), &st); });
  if (found == 0 && S_ISREG(st.st_mode)) return stampof(st);
  // Where nothing the reading takes for a file is at path, the base stands in.
  const bool missing = (found != 0 && errno == ENOENT) || (found == 0 && S_ISLNK(st.st_mode));
  return base_ != nullptr && missing ? base_->stamp() : std::nullopt;
}

Failure StageFile::saveonly(const std::optional<FileStamp>& unchangedif, Compose compose) {
  const DirectoryLock lock(path_, giveup_);
  if (lock.failure()) return lock.failure();
  std::optional<Composed> bytes;
  StageRead now;  // what bytes->was may point into, until the write
  if (unchangedif && stamp() == unchangedif) {
    bytes = compose(nullptr);
  } else {
    now = read();
    if (now.failure) return now.failure;  // what could not be read would be lost
    bytes = compose(&now);
  }
  if (!bytes) return {};
  if (bytes->straight != nullptr) {
    const LevelList& l = *bytes->straight;
    const auto pieces = [&](PutPiece put) { return putstraight(l, put); };
    const auto was = [&](PutPiece put) { return putstraight(l, put, bytes->wasmarks); };
    const Pieces waspieces(was);
    return replacefile(path_, Pieces(pieces), bytes->wasmarks != nullptr ? &waspieces : nullptr,
                       staging_, Flush::disk, giveup_);
  }
  const std::optional<std::string_view> was =
      bytes->was != nullptr ? std::optional<std::string_view>(*bytes->was) : std::nullopt;
  return replacefile(path_, bytes->bytes, staging_, was, Flush::disk, giveup_);
}

std::vector<Refusal> StageFile::save(const std::optional<FileStamp>& unchangedif, Compose compose) {
  if (const Failure failed = saveonly(unchangedif, compose)) return {Refusal{path_, failed}};
  return {};
}

bool StageFile::hasfile(std::string_view name) {
  const std::string path = splitpath(path_).dir + "/" + std::string(name);
  struct stat st {};
  return retryeintr([&] { return ::stat(path.c_str(), &st); }) == 0 && S_ISREG(st.st_mode);
}

void StageFile::clearstaging(const std::vector<std::string>& names) {
  if (names.empty()) return;
  const DirectoryLock lock(path_, giveup_);
  if (lock.failure()) return;
  for (const auto& name : names) (void)removestaging(path_, name);
}

// ---- Both places --------------------------------------------------------------

MarkPlace loadplace(const MarkFacts& facts) {
  if (facts.leftalone || facts.writable || !facts.statecopy) return MarkPlace::gamedir;
  return MarkPlace::statecopy;
}

bool keepaside(const Failure& refused, const MarkFacts& facts) {
  const int error = refused.error;
  return !facts.leftalone && (error == EACCES || error == EPERM || error == EROFS);
}

MarkFacts markfacts(const std::string& stagefile, const std::string& statecopy) {
  MarkFacts facts;
  struct stat st {};
  const bool exists = retryeintr([&] { return ::stat(stagefile.c_str(), &st); }) == 0;
  facts.leftalone = exists && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
  facts.writable = canreplace(stagefile);
  facts.statecopy = !statecopy.empty() &&
                    retryeintr([&] { return ::stat(statecopy.c_str(), &st); }) == 0 &&
                    S_ISREG(st.st_mode);
  return facts;
}

bool canreplace(const std::string& path) {
  const PathParts names = splitpath(path);
  struct stat dirst {};
  if (retryeintr([&] { return ::stat(names.dir.c_str(), &dirst); }) != 0) {
    return false;
  }
  struct stat st {};
  const bool exists =
      retryeintr([&] { return ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) == 0;
  const bool regular = exists && S_ISREG(st.st_mode);
  if (exists && !regular && !S_ISLNK(st.st_mode)) {
    return false;  // a directory or a device is never replaced
  }
  if (regular && (st.st_mode & 0222) == 0) {
    return false;
  }
  const uid_t me = ::geteuid();
  // In a sticky directory only the owners of the file and of the directory
  // (and root) may rename another file over it.
  const bool mayrename =
      (dirst.st_mode & S_ISVTX) == 0 || !exists || st.st_uid == me || dirst.st_uid == me || me == 0;
  // access() alone says yes to root in a directory without any write bit,
  // where replacefile stages nothing.
  if ((dirst.st_mode & 0222) != 0 && mayrename &&
      ::faccessat(AT_FDCWD, names.dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
    return true;
  }
  return regular && st.st_nlink == 1 && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

std::string ownlockpath(const char* runtime, const StateDirectory& dir) {
  if (absolute(runtime) && notown(runtime).empty()) {
    return std::string(runtime) + "/kvstage/" + dir.name(".lock");
  }
  return dir.known() ? dir.file(".lock") : std::string();
}

void PlacedMarks::cancelif(const GiveUp& giveup) {
  giveup_ = giveup;
  gamedir_.cancelif(giveup);
  statecopy_.cancelif(giveup);
}

std::vector<Refusal> PlacedMarks::save(const std::optional<FileStamp>& unchangedif,
                                       Compose compose) {
  // This user's runs save one at a time, whoever holds the directory's lock.
  if (ownlock_ == dir_.file(".lock")) {
    (void)dir_.make();
  } else if (!ownlock_.empty()) {
    (void)retryeintr([&] { return ::mkdir(splitpath(ownlock_).dir.c_str(), 0700); });
  }
  const OwnLock own(ownlock_, giveup_);
  if (own.failure()) return {Refusal{here().path(), own.failure()}};
  if (place_ == MarkPlace::statecopy) return statecopy_.save(unchangedif, compose);
  std::vector<Refusal> refused;
  // Asked as start-up asked it: marks the game directory cannot take go
  // where the next start reads them. Where the state copy cannot take them
  // either, both places say why.
  if (!facts_.leftalone && dir_.known() && !canreplace(gamedir_.path())) {
    const Failure copied = tostatecopy(unchangedif, compose);
    if (!copied) return {};
    refused.push_back(Refusal{statecopy_.path(), copied});
  }
  const Failure failed = gamedir_.saveonly(unchangedif, compose);
  if (!failed) return {};
  refused.insert(refused.begin(), Refusal{kStageFileName, failed});
  // A file that could not be read is left as it is, with its marks.
  if (refused.size() > 1 || !dir_.known() || failed.step == FailStep::read ||
      !keepaside(failed, facts_)) {
    return refused;
  }
  const Failure copied = tostatecopy(unchangedif, compose);
  if (!copied) return {};
  refused.push_back(Refusal{statecopy_.path(), copied});
  return refused;
}

Failure PlacedMarks::tostatecopy(const std::optional<FileStamp>& unchangedif, Compose compose) {
  if (const Failure failed = dir_.make()) return failed;
  // The game directory stays locked; the state copy's own lock keeps another
  // run's save there out meanwhile. A copy not made yet reads as the game
  // directory's file.
  const Failure copied = statecopy_.saveonly(unchangedif, compose);
  if (!copied) place_ = MarkPlace::statecopy;
  return copied;
}

}  // namespace kvstage
