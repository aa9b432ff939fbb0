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

// A DOS text file as a program reads it: every CR dropped, 0x1A ends the data.
std::string dostext(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    if (c == kDosEof) {
      break;
    }
    if (c != '\r') {
      text.push_back(c);
    }
  }
  return text;
}

bool iswhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether loading reads mark byte c back as the mark of its own line.
bool readsback(char c, bool firstline) {
  if (c == '\r' || c == kDosEof || c == kEndMark) {
    return false;
  }
  return firstline || !iswhite(c);  // later lines skip white space before the mark
}

}  // namespace

level* loadmarks(std::string_view bytes) {
  const std::string text = dostext(bytes);
  level* head = nullptr;
  level** tail = &head;
  size_t pos = 0;
  const auto skipwhite = [&] {
    while (pos < text.size() && iswhite(text[pos])) {
      ++pos;
    }
  };
  while (pos < text.size() && text[pos] != kEndMark) {
    // The mark byte is a signed 8-bit value: 0x80 to 0xFF are -128 to -1.
    const int byte = static_cast<unsigned char>(text[pos++]);
    const auto mark = static_cast<int16_t>(byte < 0x80 ? byte : byte - 0x100);
    skipwhite();
    const size_t start = pos;
    while (pos < text.size() && !iswhite(text[pos])) {
      ++pos;
    }
    const std::string_view name = std::string_view(text).substr(start, pos - start);
    skipwhite();
    // Such a name can be no level's; a NUL would cut it short to another name.
    if (name.empty() || name.size() > kNameMax || name.find('\0') != std::string_view::npos) {
      continue;
    }
    level* rec = newlevel(std::string(name).c_str(), mark);
    if (rec == nullptr) {
      break;  // out of memory: keep the entries read so far
    }
    *tail = rec;
    tail = &rec->next;
  }
  return head;
}

level* loadstagefile(StageStore& stg) {
  const auto bytes = stg.read();
  return bytes ? loadmarks(*bytes) : nullptr;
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

void savefiles(const level* l, StageStore& stg) {
  if (l == nullptr) {
    return;  // no level file: the stage mark file is neither created nor touched
  }
  stg.write(markbytes(l));
}

std::optional<std::string> StageFile::read() {
  // Non-blocking, so that a fifo in the file's place cannot hang the start.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  char buf[65536];
  while (bytes.size() < kStageFileMax) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, kStageFileMax - bytes.size()));
    if (n > 0) {
      bytes.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return bytes;
}

bool StageFile::write(std::string_view bytes) { return replacefile(path_, bytes, staging_); }

}  // namespace kvstage
