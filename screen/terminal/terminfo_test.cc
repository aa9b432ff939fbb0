#include "screen/terminal/terminfo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <term.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace kvstage {
namespace {

// What the terminfo library itself gives for a string capability, as the
// description gives it: empty where absent or cancelled.
std::string librarystring(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};  // NOLINT
  return value;
}

// Every installed description reads as the library's own search by name
// finds its capabilities: each the program uses, some it does not, and an
// extended flag.
TEST(Terminfo, ReadsEachCapabilityAsTheLibraryFindsIt) {
  static constexpr const char* kStrings[] = {
      "acsc",  "bel",   "blink", "bold",  "cbt",   "civis", "clear", "cnorm", "cr",    "csr",
      "cub",   "cub1",  "cud",   "cud1",  "cuf",   "cuf1",  "cup",   "cuu",   "cuu1",  "dim",
      "ed",    "el",    "enacs", "flash", "home",  "hpa",   "ka1",   "ka3",   "kb2",   "kc1",
      "kc3",   "kcbt",  "kcub1", "kcud1", "kcuf1", "kcuu1", "kdch1", "kend",  "kent",  "kf1",
      "kf10",  "kf11",  "kf12",  "kf2",   "kf3",   "kf4",   "kf5",   "kf6",   "kf7",   "kf8",
      "kf9",   "khome", "kich1", "knp",   "kpp",   "op",    "rev",   "rmacs", "rmam",  "rmcup",
      "rmir",  "rmkx",  "rmso",  "rmul",  "setab", "setaf", "sgr",   "sgr0",  "smacs", "smam",
      "smcup", "smkx",  "smm",   "smso",  "smul",  "vpa",   "kf13",  "ind",   "u7",    "Ss"};
  // Those a terminal with magic cookies is drawn without.
  static const std::set<std::string_view> kTakeACell = {"rev",  "smso", "sgr",   "blink", "dim",
                                                        "smul", "acsc", "enacs", "smacs", "rmacs"};
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(null, 0);
  std::set<std::string> seen;
  int described = 0;
  for (const char* dir : {"/usr/share/terminfo", "/lib/terminfo", "/etc/terminfo"}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || !seen.insert(name).second) continue;
      if (!setupdescription(name.c_str(), null, false)) continue;
      ++described;
      const TerminalDescription d = currentdescription();
      const bool cookies = tigetnum("xmc") > 0;
      for (const char* cap : kStrings) {
        const std::string expected = cookies && kTakeACell.count(cap) > 0 ? "" : librarystring(cap);
        EXPECT_EQ(d.string(cap), expected) << name << " " << cap;
      }
      for (const char* cap : {"am", "bce", "xon", "AX", "XT", "km", "nosuchflag"}) {
        EXPECT_EQ(d.flag(cap), tigetflag(cap) > 0) << name << " " << cap;
      }
      for (const char* cap : {"colors", "cols", "lines", "pb", "xmc", "it", "pairs"}) {
        EXPECT_EQ(d.number(cap), tigetnum(cap)) << name << " " << cap;
      }
      dropdescription();
    }
  }
  close(null);
  EXPECT_GT(described, 100);
}

}  // namespace
}  // namespace kvstage
