#include "screen/terminal/terminfoparams.h"

#include <array>
#include <charconv>
#include <cstddef>

namespace kvstage {

namespace {

// The terminfo library's stack holds this many numbers.
constexpr size_t kStackDepth = 20;
constexpr size_t kParameters = 9;

class Filling {
 public:
  Filling(std::string_view code, std::initializer_list<int> numbers) : code_(code) {
    size_t i = 0;
    for (const int n : numbers) {
      if (i < kParameters) params_[i++] = n;
    }
  }

  // The whole code into out; false where it uses what is not taken here.
  bool run(std::string& out);

 private:
  bool push(int n) {
    if (depth_ == kStackDepth) return false;
    stack_[depth_++] = n;
    return true;
  }
  // An empty stack gives 0, as the library's does.
  int pop() { return depth_ == 0 ? 0 : stack_[--depth_]; }
  bool convert(char c, std::string& out);
  bool operation(char op);
  bool constant();
  // Past the rest of a condition's branch: to its %e (past it, where
  // orelse) or its %;, not counting those of conditions inside it.
  void skip(bool orelse);

  std::string_view code_;
  size_t at_ = 0;
  std::array<int, kParameters> params_{};
  std::array<int, kStackDepth> stack_{};
  size_t depth_ = 0;
  bool incremented_ = false;
};

bool Filling::operation(char op) {
  const int b = pop();
  const int a = pop();
  switch (op) {
    case '+':
      return push(a + b);
    case '-':
      return push(a - b);
    case '*':
      return push(a * b);
    case '/':
      return b != 0 && push(a / b);
    case 'm':
      return b != 0 && push(a % b);
    case '&':
      return push(a & b);
    case '|':
      return push(a | b);
    case '^':
      return push(a ^ b);
    case '=':
      return push(a == b ? 1 : 0);
    case '<':
      return push(a < b ? 1 : 0);
    case '>':
      return push(a > b ? 1 : 0);
    case 'A':
      return push(a != 0 && b != 0 ? 1 : 0);
    case 'O':
      return push(a != 0 || b != 0 ? 1 : 0);
    default:
      return false;
  }
}

// %{nn} or %'c', at_ on the character after the %.
bool Filling::constant() {
  if (code_[at_] == '\'') {
    if (at_ + 2 >= code_.size() || code_[at_ + 2] != '\'') return false;
    const int c = static_cast<unsigned char>(code_[at_ + 1]);
    at_ += 3;
    return push(c);
  }
  const size_t close = code_.find('}', at_);
  if (close == std::string_view::npos) return false;
  int n = 0;
  const char* first = code_.data() + at_ + 1;
  const char* last = code_.data() + close;
  const auto [end, error] = std::from_chars(first, last, n);
  if (error != std::errc() || end != last || first == last || *first == '-') return false;
  at_ = close + 1;
  return push(n);
}

void Filling::skip(bool orelse) {
  int level = 0;
  while (at_ + 1 < code_.size()) {
    if (code_[at_] != '%') {
      ++at_;
      continue;
    }
    const char c = code_[at_ + 1];
    at_ += 2;
    if (c == '?') {
      ++level;
    } else if (c == ';') {
      if (level-- == 0) return;
    } else if (c == 'e' && orelse && level == 0) {
      return;
    }
  }
  at_ = code_.size();
}

// One % conversion, c, at_ past it; false where it is not taken here.
bool Filling::convert(char c, std::string& out) {
  switch (c) {
    case '%':
      out.push_back('%');
      return true;
    case 'd': {
      char digits[16];
      const auto [end, error] = std::to_chars(digits, digits + sizeof digits, pop());
      out.append(digits, end);
      return true;
    }
    case 'p': {
      if (at_ >= code_.size() || code_[at_] < '1' || code_[at_] > '9') return false;
      const int n = params_[static_cast<size_t>(code_[at_] - '1')];
      ++at_;
      return push(n);
    }
    case '{':
    case '\'':
      --at_;
      return constant();
    case 'i':
      // Once only, as the library does: some descriptions say it twice.
      if (!incremented_) {
        ++params_[0];
        ++params_[1];
        incremented_ = true;
      }
      return true;
    case '!':
      return push(pop() == 0 ? 1 : 0);
    case '~':
      return push(~pop());
    case '?':
    case ';':
      return true;
    case 't':
      if (pop() == 0) skip(true);
      return true;
    case 'e':
      skip(false);
      return true;
    default:
      return operation(c);
  }
}

bool Filling::run(std::string& out) {
  while (at_ < code_.size()) {
    const size_t percent = code_.find('%', at_);
    if (percent == std::string_view::npos) {
      out.append(code_.substr(at_));
      return true;
    }
    out.append(code_.substr(at_, percent - at_));
    if (percent + 1 >= code_.size()) return false;
    at_ = percent + 2;
    if (!convert(code_[percent + 1], out)) return false;
  }
  return true;
}

}  // namespace

bool fillparameters(std::string_view code, std::initializer_list<int> numbers, std::string& out) {
  // Without %p the library takes the numbers as termcap did, implicitly.
  if (numbers.size() > 0 && code.find("%p") == std::string_view::npos) return false;
  const size_t before = out.size();
  Filling filling(code, numbers);
  if (filling.run(out)) return true;
  out.resize(before);
  return false;
}

}  // namespace kvstage
