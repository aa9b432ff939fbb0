// The player's own DOSBox configuration, which DOSBox reads where the game
// directory has none: its autoexec runs before kvstage's commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvstage {

// Whether the [autoexec] section of a DOSBox configuration ends with EXIT,
// which closes DOSBox before any command of kvstage's runs.
bool autoexecexits(std::string_view conf);

// The player's configuration under home (~/.dosbox/dosbox-0.74-3.conf and
// the like) whose autoexec ends with EXIT; none where there is none.
std::optional<std::string> exitingconf(const std::string& home);

// path with home at its start written as "~".
std::string tildepath(const std::string& path, const std::string& home);

}  // namespace kvstage
