// The environment as the process was given it, taken once at start: every
// variable is read from here, and a program started gets it as it was.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kvstage {

class Environment {
 public:
  // The process's own environment as it is now.
  static Environment ofprocess();
  // Entries of the form NAME=value.
  explicit Environment(std::vector<std::string> entries) : entries_(std::move(entries)) {}

  // The value of the variable `name`, or null where it is unset.
  const char* find(const char* name) const;
  // The value of the variable `name`; empty where it is unset.
  std::string value(const char* name) const;
  // Its entries, NAME=value, as execve takes them.
  std::vector<std::string>& entries() { return entries_; }

 private:
  std::vector<std::string> entries_;
};

}  // namespace kvstage
