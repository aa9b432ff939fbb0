#include "selector/gameprogram.h"

#include <algorithm>

#include "catalogue/level.h"

namespace kvstage {

namespace {

constexpr char kConfName[] = "dosbox.conf";

// The names DOS opens as a device, whatever their extension.
bool isdosdevice(std::string_view base) {
  for (const std::string_view device :
       {"CON", "PRN", "AUX", "NUL", "CLOCK$", "EMMXXXX0", "MSCD001"}) {
    if (samefolded(base, device)) return true;
  }
  if (base.size() != 4 || base[3] < '1' || base[3] > '9') return false;
  return samefolded(base.substr(0, 3), "COM") || samefolded(base.substr(0, 3), "LPT");
}

// A character of a DOS name that DOSBox opens as itself and its shell reads
// as a plain character. DOSBox cannot open a host file whose name holds a
// byte past ASCII, though it lists it.
bool doschar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&'()-@^_`{}~").find(c) != std::string_view::npos;
}

bool dospart(std::string_view part, size_t most) {
  return !part.empty() && part.size() <= most && std::all_of(part.begin(), part.end(), doschar);
}

// A name DOSBox keeps as it is: 1 to 8 characters, optionally a point and 1
// to 3 more, no blank and nothing past ASCII. Every other gets an alias.
bool iseightthree(std::string_view name) {
  const size_t point = name.find('.');
  const std::string_view base = name.substr(0, point);
  const std::string_view ext = point == std::string_view::npos ? "" : name.substr(point + 1);
  const auto plain = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c > ' ' && c < 0x7F; });
  };
  return !base.empty() && base.size() <= 8 && ext.find('.') == std::string_view::npos &&
         ext.size() <= 3 && (point == std::string_view::npos || !ext.empty()) && plain(base) &&
         plain(ext);
}

// The part before "~N" of a base of the form DOSBox gives its aliases; none
// where `name` has no such form.
std::optional<std::string_view> aliasstem(std::string_view name) {
  const std::string_view base = name.substr(0, name.find('.'));
  const size_t tilde = base.rfind('~');
  if (tilde == std::string_view::npos || tilde + 1 == base.size()) return std::nullopt;
  const std::string_view digits = base.substr(tilde + 1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return base.substr(0, tilde);
}

// The file named `wanted` in any case of its ASCII letters: the exact name
// wins, else the first.
struct FoldedMatch {
  std::string_view wanted;
  std::optional<std::string> found = std::nullopt;
  bool exact = false;

  bool wants(std::string_view name) const { return !exact && samefolded(name, wanted); }
  void take(std::string_view name) {
    if (!found || name == wanted) found = std::string(name);
    exact = name == wanted;
  }
};

// The names that are not 8.3 where a level's name has the form of an alias:
// the first whose start is the alias's stem, else the first of all.
struct AliasMatch {
  std::optional<std::string_view> stem;
  std::optional<std::string> first = std::nullopt;
  std::optional<std::string> alike = std::nullopt;

  bool wants(std::string_view name) const { return stem && !alike && !iseightthree(name); }
  void take(std::string_view name) {
    if (!first) first = std::string(name);
    if (samefolded(name.substr(0, stem->size()), *stem)) alike = std::string(name);
  }
  std::optional<std::string> result() const { return alike ? alike : first; }
};

// Another name of the level's in another case: the first.
struct TwinMatch {
  std::string_view level;
  std::optional<std::string> twin = std::nullopt;

  bool wants(std::string_view name) const {
    return !level.empty() && !twin && name != level && samefolded(name, level);
  }
  void take(std::string_view name) { twin = std::string(name); }
};

}  // namespace

bool isdosname(std::string_view name) {
  const size_t point = name.find('.');
  const std::string_view base = name.substr(0, point);
  if (!dospart(base, 8) || isdosdevice(base)) return false;
  return point == std::string_view::npos || dospart(name.substr(point + 1), 3);
}

GameFiles scangame(Directory& dir, std::string_view level) {
  FoldedMatch game{kGameProgram};
  FoldedMatch conf{kConfName};
  TwinMatch twin{level};
  AliasMatch alias{level.empty() ? std::nullopt : aliasstem(level)};
  const auto wanted = [&](std::string_view name) {
    return game.wants(name) || conf.wants(name) || twin.wants(name) || alias.wants(name);
  };
  dir.scan(wanted, [&](std::string_view name) {
    if (game.wants(name)) game.take(name);
    if (conf.wants(name)) conf.take(name);
    if (twin.wants(name)) twin.take(name);
    if (alias.wants(name)) alias.take(name);
    // Nothing later could change the answer.
    return !(game.exact && conf.exact && (level.empty() || twin.twin) &&
             (!alias.stem || alias.alike));
  });
  return GameFiles{game.found, conf.found, twin.twin, alias.result()};
}

std::string dosbatch(const std::string& game, const std::string& level) {
  const std::string status = std::string(1, kBatchDrive) + ":\\" + kStatusName;
  std::string batch = "@ECHO OFF\r\nMOUNT -u C >NUL\r\nMOUNT C . >NUL\r\nIF NOT EXIST C:\\" + game +
                      " GOTO NOGAME\r\nC:\r\nCD \\\r\n" + game + " -dat " + level +
                      "\r\nSET V=0\r\n";
  for (int n = 1; n <= 255; ++n) {
    batch += "IF ERRORLEVEL " + std::to_string(n) + " SET V=" + std::to_string(n) + "\r\n";
  }
  batch += "ECHO %V%>" + status + "\r\nEXIT\r\n:NOGAME\r\n";
  return batch + "ECHO " + kNoGame + ">" + status + "\r\nEXIT\r\n";
}

DosStatus dosstatus(std::string_view text) {
  DosStatus status;
  if (text.starts_with(kNoGame)) {
    status.nogame = true;
    return status;
  }
  int value = 0;
  size_t digits = 0;
  for (; digits < text.size() && digits < 3 && text[digits] >= '0' && text[digits] <= '9';
       ++digits) {
    value = value * 10 + (text[digits] - '0');
  }
  if (digits > 0 && value <= 255) status.errorlevel = value;
  return status;
}

std::vector<std::string> emulatorwords(std::string_view value) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < value.size()) {
    const size_t start = value.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(value.find_first_of(" \t", start), value.size());
    words.emplace_back(value.substr(start, end - start));
    at = end;
  }
  return words;
}

std::vector<std::string> dosboxarguments(const std::vector<std::string>& words,
                                         const std::optional<std::string>& conf,
                                         const std::string& drive) {
  // Every piece is one argument: the emulator's shell reads each command
  // line, so the names in it are only ones that line cannot misread. DOSBox
  // 0.74 runs at most 11 of them, after the autoexec; the batch does the
  // rest. The autoexec may have mounted the batch's drive.
  std::vector<std::string> args = words;
  if (conf) {
    args.insert(args.end(), {"-conf", *conf, "-noautoexec"});
  } else {
    args.emplace_back("-userconf");
  }
  const std::string letter(1, kBatchDrive);
  args.insert(args.end(), {"-c", "MOUNT -u " + letter + " >NUL", "-c",
                           "MOUNT " + letter + " " + drive, "-c", letter + ":\\" + kBatchName});
  return args;
}

}  // namespace kvstage
