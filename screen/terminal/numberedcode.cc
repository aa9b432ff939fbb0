#include "screen/terminal/numberedcode.h"

#include <cctype>
#include <cstdlib>
#include <utility>
#include <vector>

namespace kvstage {

namespace {

// One piece of a code: text as it is, or number `number` plus `offset`.
struct Piece {
  std::string text;
  int number = -1;  // -1: text
  int offset = 0;
};

std::string fill(const std::vector<Piece>& pieces, const int (&numbers)[2]) {
  std::string out;
  out.reserve(16);
  for (const Piece& piece : pieces) {
    if (piece.number < 0) {
      out += piece.text;
      continue;
    }
    int n = numbers[piece.number] + piece.offset;
    char digits[12];
    char* end = digits + sizeof digits;
    char* at = end;
    const bool negative = n < 0;
    do {
      *--at = static_cast<char>('0' + std::abs(n % 10));
      n /= 10;
    } while (n != 0);
    if (negative) *--at = '-';
    out.append(at, end);
  }
  return out;
}

// The pieces of `code`, made for `numbers`: each run of digits that is one
// of the numbers, or one more, stands for it.
std::vector<Piece> shape(const std::string& code, const int (&numbers)[2], int count) {
  std::vector<Piece> pieces;
  size_t at = 0;
  while (at < code.size()) {
    size_t end = at;
    const bool digits = std::isdigit(static_cast<unsigned char>(code[at])) != 0;
    while (end < code.size() &&
           (std::isdigit(static_cast<unsigned char>(code[end])) != 0) == digits) {
      ++end;
    }
    const std::string run = code.substr(at, end - at);
    Piece piece{run};
    for (int n = 0; digits && piece.number < 0 && n < count; ++n) {
      for (const int offset : {0, 1}) {
        if (run == std::to_string(numbers[n] + offset)) {
          piece = Piece{"", n, offset};
          break;
        }
      }
    }
    if (piece.number < 0 && !pieces.empty() && pieces.back().number < 0) {
      pieces.back().text += run;
    } else {
      pieces.push_back(std::move(piece));
    }
    at = end;
  }
  return pieces;
}

}  // namespace

CodeMaker numberedcode(CodeMaker make, int numbers) {
  if (!make) return make;
  // Numbers of different lengths, none the other's neighbour.
  static constexpr int kSamples[][2] = {{12, 57}, {3, 104}, {140, 8}, {0, 0}, {99, 9}};
  const std::vector<Piece> pieces =
      shape(make(kSamples[0][0], kSamples[0][1]), kSamples[0], numbers);
  for (const auto& sample : kSamples) {
    if (fill(pieces, sample) != make(sample[0], sample[1])) return make;
  }
  return [pieces](int a, int b) { return fill(pieces, {a, b}); };
}

}  // namespace kvstage
