#include "catalogue/stagefile.h"

#include <fcntl.h>
#include <unistd.h>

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
    if (c == kDosEof) break;
    if (c != '\r') text.push_back(c);
  }
  return text;
}

bool iswhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

level* loadmarks(std::string_view bytes) {
  const std::string text = dostext(bytes);
  level* head = nullptr;
  level** tail = &head;
  size_t pos = 0;
  const auto skipwhite = [&] {
    while (pos < text.size() && iswhite(text[pos])) ++pos;
  };
  while (pos < text.size() && text[pos] != kEndMark) {
    const auto mark = static_cast<int16_t>(static_cast<signed char>(text[pos++]));
    skipwhite();
    const size_t start = pos;
    while (pos < text.size() && !iswhite(text[pos])) ++pos;
    const std::string name = text.substr(start, pos - start);
    skipwhite();
    if (name.empty() || name.size() > kNameMax) continue;  // can name no level
    level* rec = newlevel(name.c_str(), mark);
    if (rec == nullptr) break;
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
  for (; l != nullptr; l = l->next) {
    bytes.push_back(static_cast<char>(l->onrand & 0xFF));
    bytes.append(l->name);
    bytes.append("\r\n");
  }
  bytes.push_back(kEndMark);
  return bytes;
}

void savefiles(const level* l, StageStore& stg) {
  if (l == nullptr) return;
  stg.write(markbytes(l));
}

std::optional<std::string> StageFile::read() {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return bytes;
}

bool StageFile::write(std::string_view bytes) {
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno != EINTR) {
      ok = false;
    }
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace kvstage
