#include "catalogue/stagefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kvstage {

namespace {

constexpr char kEndMark = '!';
constexpr char kDosEof = 0x1A;

bool iswhite(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A DOS text file as a program reads it: every CR dropped, 0x1A ends the data.
class DosText {
 public:
  explicit DosText(std::string_view bytes) : bytes_(bytes) {}

  // The next byte, not yet taken, or -1 at the end of the data.
  int peek() {
    while (pos_ < bytes_.size() && bytes_[pos_] == '\r') {
      ++pos_;
    }
    if (pos_ == bytes_.size() || bytes_[pos_] == kDosEof) {
      return -1;
    }
    return static_cast<unsigned char>(bytes_[pos_]);
  }
  void take() { ++pos_; }
  void skipwhite() {
    for (int c = peek(); c >= 0 && iswhite(c); c = peek()) {
      take();
    }
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// Whether loading reads mark byte c back as the mark of its own line.
bool readsback(char c, bool firstline) {
  if (c == '\r' || c == kDosEof || c == kEndMark) {
    return false;
  }
  return firstline || !iswhite(c);  // later lines skip white space before the mark
}

}  // namespace

void StageStore::startwith(const level* l) {
  startmarks_.clear();
  for (; l != nullptr; l = l->next) {
    startmarks_.push_back(l->onrand);
  }
}

bool StageStore::markschanged(const level* l) const {
  for (size_t i = 0; l != nullptr; l = l->next, ++i) {
    if (l->onrand != (i < startmarks_.size() ? startmarks_[i] : 0)) {
      return true;
    }
  }
  return false;
}

void readmarks(std::string_view bytes, const MarkSink& found) {
  DosText text(bytes);
  for (int c = text.peek(); c >= 0 && c != kEndMark; c = text.peek()) {
    text.take();
    // The mark byte is a signed 8-bit value: 0x80 to 0xFF are -128 to -1.
    const auto mark = static_cast<int16_t>(c < 0x80 ? c : c - 0x100);
    text.skipwhite();
    char name[kNameMax];
    size_t length = 0;
    bool nul = false;
    for (c = text.peek(); c >= 0 && !iswhite(c); c = text.peek()) {
      if (length < kNameMax) {
        name[length] = static_cast<char>(c);
      }
      ++length;
      nul |= c == 0;
      text.take();
    }
    text.skipwhite();
    // Such a name can be no level's; a NUL would cut it short to another name.
    if (length == 0 || length > kNameMax || nul) {
      continue;
    }
    if (!found(std::string_view(name, length), mark)) {
      break;  // found takes no more (out of memory, as a rule)
    }
  }
}

void indexmarks(std::string_view bytes, MarkIndex& index) {
  index.reserve(bytes.size() / 15);  // most lines take 15 bytes
  readmarks(bytes, [&](std::string_view name, int16_t mark) { return index.add(name, mark); });
}

std::string markbytes(const level* l) {
  std::string bytes;
  for (bool first = true; l != nullptr; l = l->next, first = false) {
    const auto mark = static_cast<char>(l->onrand & 0xFF);
    if (mark == '\n' && first) {
      bytes.push_back('\r');  // a DOS text file stores every LF as CR LF
    }
    bytes.push_back(readsback(mark, first) ? mark : '\0');
    bytes.append(l->name);
    bytes.append("\r\n");
  }
  bytes.push_back(kEndMark);
  return bytes;
}

SaveResult savefiles(const level* l, StageStore& stg) {
  SaveResult result;
  if (l == nullptr) {
    return result;  // no level file: the stage mark file is neither created nor touched
  }
  result.changed = stg.markschanged(l);
  const std::string bytes = markbytes(l);
  if (const auto now = stg.read(); now && *now == bytes) {
    return result;  // the file keeps its inode and times
  }
  result.error = stg.write(bytes);
  return result;
}

std::optional<std::string> StageFile::read() {
  struct stat st {};
  const int fd = openregular(AT_FDCWD, path_.c_str(), O_RDONLY, true, &st);
  if (fd < 0) {
    return std::nullopt;
  }
  // Room for the whole file and one byte more, to see its end in one read.
  std::string bytes(
      std::min(static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 1, kStageFileMax), '\0');
  size_t length = 0;
  while (length < kStageFileMax) {
    if (length == bytes.size()) {
      bytes.resize(std::min(2 * bytes.size(), kStageFileMax));
    }
    const ssize_t n = ::read(fd, bytes.data() + length, bytes.size() - length);
    if (n > 0) {
      length += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  bytes.resize(length);
  return bytes;
}

int StageFile::write(std::string_view bytes) { return replacefile(path_, bytes, staging_); }

void StageFile::removestaging(std::string_view name) { (void)kvstage::removestaging(path_, name); }

}  // namespace kvstage
