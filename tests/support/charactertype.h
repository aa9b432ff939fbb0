// Test support: the character type of the C library set for one scope.
#pragma once

#include <clocale>
#include <string>

namespace kvstage::test {

class CharacterType {
 public:
  explicit CharacterType(const char* name) : old_(std::setlocale(LC_CTYPE, nullptr)) {
    ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  ~CharacterType() { std::setlocale(LC_CTYPE, old_.c_str()); }
  CharacterType(const CharacterType&) = delete;
  CharacterType& operator=(const CharacterType&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

}  // namespace kvstage::test
