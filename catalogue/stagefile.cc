#include "catalogue/stagefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "catalogue/directorylock.h"
#include "catalogue/eintr.h"
#include "catalogue/pathparts.h"
#include "catalogue/regularfile.h"
#include "catalogue/shortbytes.h"
#include "catalogue/staging.h"

namespace kvstage {

namespace {

constexpr char kEndMark = '!';
constexpr char kDosEof = 0x1A;

constexpr bool iswhite(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// How a byte of a DOS text file reads: as a program reads it, every CR is
// dropped and 0x1A ends the data.
enum ByteKind : uint8_t { kNameByte = 1, kWhite = 2, kDropped = 4, kDataEnd = 8, kNul = 16 };

constexpr std::array<uint8_t, 256> kKinds = [] {
  std::array<uint8_t, 256> kinds{};
  for (int c = 0; c < 256; ++c) {
    kinds[static_cast<size_t>(c)] = iswhite(c) ? kWhite : kNameByte;
  }
  kinds['\r'] = kDropped;
  kinds[static_cast<size_t>(kDosEof)] = kDataEnd;
  kinds[0] = kNul;
  return kinds;
}();

// The name that starts at p, up to white space or the end of the data, the
// CRs in it dropped; p ends after it. length counts every byte of it, though
// only the first kNameMax are kept. For a name with CRs or NULs in it.
struct Name {
  char bytes[kNameMax];
  size_t length = 0;
  bool nul = false;
};

Name readname(const unsigned char*& p, const unsigned char* end) {
  Name name;
  for (; p < end; ++p) {
    const uint8_t kind = kKinds[*p];
    if (kind == kDropped) continue;
    if ((kind & (kWhite | kDataEnd)) != 0) break;
    if (name.length < kNameMax) name.bytes[name.length] = static_cast<char>(*p);
    ++name.length;
    name.nul |= kind == kNul;
  }
  return name;
}

// Whether loading reads mark byte c back as the mark of its own line.
constexpr bool readsback(char c, bool firstline) {
  if (c == '\r' || c == kDosEof || c == kEndMark) {
    return false;
  }
  return firstline || !iswhite(c);  // later lines skip white space before the mark
}

}  // namespace

constinit const std::array<uint8_t, 256> MarkReader::kSavedLineBytes = [] {
  std::array<uint8_t, 256> bytes{};
  for (int c = 0; c < 256; ++c) {
    const bool mark = readsback(static_cast<char>(c), false);
    const bool follows = (kKinds[static_cast<size_t>(c)] & (kWhite | kDropped)) == 0;
    bytes[static_cast<size_t>(c)] = (mark ? kLaterMark : 0) | (follows ? kFollowsLine : 0);
  }
  return bytes;
}();

MarkReader::MarkReader(std::string_view bytes)
    : begin_(reinterpret_cast<const unsigned char*>(bytes.data())),
      p_(begin_),
      end_(begin_ + bytes.size()) {}

bool MarkReader::next(std::string_view& name, int16_t& mark) {
  const auto skipwhite = [&] {
    while (p_ < end_ && (kKinds[*p_] & (kWhite | kDropped)) != 0) ++p_;
  };
  for (;;) {
    while (p_ < end_ && *p_ == '\r') ++p_;
    if (p_ == end_ || *p_ == kDosEof || *p_ == kEndMark) return false;
    mark = markof(*p_++);
    skipwhite();
    const unsigned char* const start = p_;
    while (p_ < end_ && kKinds[*p_] == kNameByte) ++p_;
    const unsigned char* after = p_;  // past the CRs that end a line
    while (after < end_ && *after == '\r') ++after;
    if (after == end_ || (kKinds[*after] & (kNul | kNameByte)) == 0) {
      // The name in one piece, as nearly every one is: read where it stands.
      name =
          std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start));
    } else {
      p_ = start;
      const Name read = readname(p_, end_);
      if (read.nul || read.length > kNameMax) {
        name = std::string_view();
      } else {
        std::memcpy(name_, read.bytes, read.length);
        name = std::string_view(name_, read.length);
      }
    }
    skipwhite();
    // Such a name can be no level's; a NUL would cut it short to another name.
    if (name.empty() || name.size() > kNameMax) continue;
    return true;
  }
}

bool MarkReader::next(std::string_view& name, int16_t& mark, bool& saved, std::string& line) {
  const size_t at = offset();
  if (!next(name, mark)) return false;
  line.clear();
  appendmarkline(line, mark, name, at == 0);
  saved = std::string_view(reinterpret_cast<const char*>(begin_) + at, offset() - at) == line;
  return true;
}

void readmarks(std::string_view bytes, const MarkSink& found) {
  MarkReader reader(bytes);
  std::string_view name;
  int16_t mark = 0;
  while (reader.next(name, mark) && found(name, mark)) {
  }
}

void indexmarks(std::string_view bytes, MarkIndex& index) {
  index.reserve(bytes.size() / 15);  // most lines take 15 bytes
  MarkReader reader(bytes);
  std::string_view name;
  int16_t mark = 0;
  while (reader.next(name, mark) && index.add(name, mark)) {
  }
}

void appendmarkline(std::string& bytes, int16_t onrand, std::string_view name, bool first) {
  const auto mark = static_cast<char>(onrand & 0xFF);
  if (mark == '\n' && first) {
    bytes.push_back('\r');  // a DOS text file stores every LF as CR LF
  }
  bytes.push_back(readsback(mark, first) ? mark : '\0');
  bytes.append(name);
  bytes.append("\r\n");
}

std::string markbytes(const LevelList& l) {
  std::string bytes;
  for (const level& rec : l) {
    appendmarkline(bytes, rec.onrand, rec.name, bytes.empty());
  }
  bytes.append(kStageFileEnd);
  return bytes;
}

StageRead StageFile::read() {
  int error = 0;
  lastread_.reset();
  struct stat st {};
  const int fd = openregular(AT_FDCWD, path_.c_str(), O_RDONLY, links_ == Links::follow, &st);
  if (fd < 0) {
    const bool none = errno == ENOENT || (errno == ELOOP && links_ == Links::refuse);
    return StageRead{std::nullopt, Failure{none ? 0 : errno, SaveStep::read}};
  }
  readstat_.reset();
  std::string bytes;
  size_t length = 0;
  try {
    // Room for the whole file and one byte more, to see its end in one read.
    bytes.resize(std::min(static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 1, kStageFileMax));
    for (;;) {
      if (length == bytes.size()) {
        if (length == kStageFileMax) {
          char more = 0;
          const ssize_t n = retryeintr([&] { return ::read(fd, &more, 1); });
          error = n > 0 ? EFBIG : n < 0 ? errno : 0;
          break;
        }
        bytes.resize(std::min(2 * bytes.size(), kStageFileMax));
      }
      const ssize_t n =
          retryeintr([&] { return ::read(fd, bytes.data() + length, bytes.size() - length); });
      if (n <= 0) {
        error = n < 0 ? errno : 0;
        break;
      }
      length += static_cast<size_t>(n);
    }
    bytes.resize(length);
    if (error == 0) {
      lastread_ = bytes;
      readstat_ = st;
    }
  } catch (const std::bad_alloc&) {
    error = ENOMEM;  // what was read so far still gives its marks
    bytes.resize(std::min(length, bytes.size()));
  }
  ::close(fd);
  return StageRead{std::move(bytes), Failure{error, SaveStep::read}};
}

bool StageFile::unchangedsinceread() {
  struct stat now {};
  if (!readstat_) {
    return false;
  }
  const auto look = links_ == Links::follow ? ::stat : ::lstat;
  if (retryeintr([&] { return look(path_.c_str(), &now); }) != 0) {
    return false;
  }
  const struct stat& was = *readstat_;
  return now.st_dev == was.st_dev && now.st_ino == was.st_ino && now.st_size == was.st_size &&
         now.st_mtim.tv_sec == was.st_mtim.tv_sec && now.st_mtim.tv_nsec == was.st_mtim.tv_nsec;
}

Failure StageFile::write(std::string_view bytes) {
  readstat_.reset();
  const SaveFault fault = [this](SaveStep step) { return this->fault(step); };
  return replacefile(path_, bytes, staging_, fault,
                     lastread_ ? std::optional<std::string_view>(*lastread_) : std::nullopt);
}

Failure StageFile::exclusive(const Work& work) {
  const DirectoryLock lock(path_, [this](SaveStep step) { return fault(step); });
  if (lock.failure()) {
    return lock.failure();
  }
  return work();
}

bool StageFile::hasfile(std::string_view name) {
  const std::string path = splitpath(path_).dir + "/" + std::string(name);
  struct stat st {};
  return retryeintr([&] { return ::stat(path.c_str(), &st); }) == 0 && S_ISREG(st.st_mode);
}

void StageFile::clearstaging(const std::vector<std::string>& names) {
  if (names.empty()) {
    return;
  }
  (void)exclusive([&] {
    for (const auto& name : names) {
      (void)removestaging(path_, name);
    }
    return Failure{};
  });
}

}  // namespace kvstage
