// The game directory, as a listing of its regular files.
#pragma once

#include <functional>
#include <string_view>

namespace kvstage {

class Directory {
 public:
  using NameFilter = std::function<bool(std::string_view)>;
  using NameSink = std::function<bool(std::string_view)>;

  virtual ~Directory() = default;

  // Calls found(name) for every regular file (or link to one) whose name passes
  // wanted(name), in the order the directory itself gives, until found
  // returns false. Returns 0, or the errno that kept the directory from
  // being read (to its end).
  virtual int scan(const NameFilter& wanted, const NameSink& found) = 0;
};

// The process's current directory, read with readdir.
class CurrentDirectory : public Directory {
 public:
  int scan(const NameFilter& wanted, const NameSink& found) override;
};

}  // namespace kvstage
