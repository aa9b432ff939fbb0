#include "catalogue/stagefile.h"

#include <array>
#include <cstring>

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

constinit const std::array<uint8_t, 256> MarkReader::kLineBytes = [] {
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

namespace {

// Where the first byte below 0x21 (white space, CR, 0x1A, NUL and the other
// control bytes) stands from p on, at most max bytes on; max where none does.
size_t namelength(const unsigned char* p, const unsigned char* end, size_t max) {
  constexpr uint64_t ones = ~uint64_t{0} / 0xFF;
  size_t at = 0;
  for (; at + 8 <= max && p + at + 8 <= end; at += 8) {
    uint64_t w = 0;
    std::memcpy(&w, p + at, 8);
    if (const uint64_t below = (w - ones * 0x21) & ~w & (ones * 0x80)) {
      return at + static_cast<size_t>(__builtin_ctzll(below) / 8);
    }
  }
  while (at < max && p + at < end && p[at] >= 0x21) ++at;
  return at;
}

}  // namespace

bool MarkReader::takesavedline(std::string_view& name, int16_t& mark) {
  if (p_ == begin_ || end_ - p_ < 4 || (kLineBytes[*p_] & kLaterMark) == 0) return false;
  const unsigned char* const start = p_ + 1;
  const size_t n = namelength(start, end_, kNameMax + 1);
  const unsigned char* const eol = start + n;
  if (n < 1 || n > kNameMax || end_ - eol < 2 || eol[0] != '\r' || eol[1] != '\n' ||
      (eol + 2 != end_ && (kLineBytes[eol[2]] & kFollowsLine) == 0)) {
    return false;
  }
  mark = static_cast<int16_t>(*p_ < 0x80 ? *p_ : *p_ - 0x100);
  name = std::string_view(reinterpret_cast<const char*>(start), n);
  saved_ = true;
  p_ = eol + 2;
  return true;
}

bool MarkReader::readentry(std::string_view& name, int16_t& mark) {
  // The line a save writes, past the first, as nearly every line is.
  if (takesavedline(name, mark)) return true;
  const unsigned char* const from = p_;  // an entry left out makes the next no saved line
  const auto skipwhite = [&] {
    while (p_ < end_ && (kKinds[*p_] & (kWhite | kDropped)) != 0) ++p_;
  };
  for (;;) {
    const unsigned char* const line = p_;
    while (p_ < end_ && *p_ == '\r') ++p_;
    if (p_ == end_ || *p_ == kDosEof || *p_ == kEndMark) return false;
    const unsigned char c = *p_++;
    mark = static_cast<int16_t>(c < 0x80 ? c : c - 0x100);  // 0x80 to 0xFF: -128 to -1
    skipwhite();
    const unsigned char* const start = p_;
    // Eight bytes at a time while none is white space, a CR, 0x1A or a NUL:
    // every such byte is below 0x21.
    constexpr uint64_t ones = ~uint64_t{0} / 0xFF;
    for (uint64_t w = 0; end_ - p_ >= 8; p_ += 8) {
      std::memcpy(&w, p_, 8);
      if (((w - ones * 0x21) & ~w & (ones * 0x80)) != 0) break;
    }
    while (p_ < end_ && kKinds[*p_] == kNameByte) ++p_;
    const unsigned char* after = p_;  // past the CRs that end a line
    while (after < end_ && *after == '\r') ++after;
    const bool whole = after == end_ || (kKinds[*after] & (kNul | kNameByte)) == 0;
    const unsigned char* const nameend = p_;
    if (whole) {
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
    // The mark, the name where it stands, CR LF, and nothing skipped after.
    // An LF mark on the first line is stored as CR LF.
    const bool first = line == begin_;
    // An LF mark is saved on the first line as CR LF, right before the name:
    // a bare LF there, or one followed by white space, reads back the same
    // mark but is not what a save writes.
    const bool marked =
        first && c == '\n' ? line[0] == '\r' && line + 2 == start : line + 1 == start;
    saved_ = line == from && whole && marked && p_ == nameend + 2 && nameend[0] == '\r' &&
             nameend[1] == '\n' && readsback(static_cast<char>(c), first);
    return true;
  }
}

char* putmarkline(char* out, const level& rec, bool first) {
  const auto mark = static_cast<char>(rec.onrand & 0xFF);
  if (mark == '\n' && first) {
    *out++ = '\r';  // a DOS text file stores every LF as CR LF
  }
  *out++ = readsback(mark, first) ? mark : '\0';
  // The name field ends in NULs: its first twelve bytes are copied as they
  // are, and the line goes on after the name.
  std::memcpy(out, rec.name, kNameMax);
  uint64_t head = 0;
  uint64_t tail = 0;
  std::memcpy(&head, rec.name, 8);
  std::memcpy(&tail, rec.name + 5, 8);
  constexpr uint64_t ones = ~uint64_t{0} / 0xFF;
  const auto zeros = [](uint64_t w) { return (w - ones) & ~w & (ones * 0x80); };
  // The first NUL: in the first word, else in the word that ends the field.
  const size_t n = zeros(head) != 0 ? static_cast<size_t>(__builtin_ctzll(zeros(head)) / 8)
                                    : 5 + static_cast<size_t>(__builtin_ctzll(zeros(tail)) / 8);
  out += n;
  *out++ = '\r';
  *out++ = '\n';
  return out;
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

}  // namespace kvstage
