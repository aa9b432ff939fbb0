// A directory, as a listing of its regular files: the game directory.
#pragma once

#include <string_view>

#include "system/failure.h"
#include "system/functionref.h"

namespace kvstage {

class Directory {
 public:
  // Called for each entry: no copy of them is kept.
  using NameFilter = FunctionRef<bool(std::string_view)>;
  using NameSink = FunctionRef<bool(std::string_view)>;

  virtual ~Directory() = default;

  // Calls found(name) for every regular file (or link to one) whose name passes
  // wanted(name), in the order the directory itself gives, until found
  // returns false. Fails where the directory cannot be read (to its end).
  virtual Failure scan(NameFilter wanted, NameSink found) = 0;

  // Whether a regular file (or a link to one) of exactly this name is there,
  // as a scan would find it, without reading the whole listing.
  virtual bool holds(std::string_view name) = 0;
};

// The process's current directory, read with readdir.
class CurrentDirectory : public Directory {
 public:
  Failure scan(NameFilter wanted, NameSink found) override;
  bool holds(std::string_view name) override;
};

}  // namespace kvstage
