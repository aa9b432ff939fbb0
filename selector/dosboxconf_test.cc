// The player's DOSBox configuration: whether its autoexec closes DOSBox.

#include "selector/dosboxconf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/gamedir.h"

namespace kvstage {
namespace {

using fixture::GameDir;

// The rows cover letter case, blanks and \r\n line ends, comments and empty lines after the
// command, and a later section. An exit that is not last, is commented out, only starts a longer
// word or stands outside [autoexec] must not count.
TEST(AutoexecExits, WhereItsLastCommandIsExit) {
  const struct {
    const char* conf;
    bool exits;
  } cases[] = {
      {"[autoexec]\nmount c /x\nexit\n", true},
      {"[sdl]\nfullscreen=false\n[AUTOEXEC]\r\n  EXIT  \r\n\r\n# done\r\n", true},
      {"[autoexec]\nexit\n[sdl]\nfullscreen=false\n", true},
      {"[autoexec]\nexit\nmount c /x\n", false},
      {"[autoexec]\n# exit\n", false},
      {"[autoexec]\nexitnow\n", false},
      {"[sdl]\nexit\n", false},
      {"exit\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(autoexecexits(c.conf), c.exits) << c.conf;
}

// The steps build on one another in a single home directory: no file, a file without exit, the
// same name with exit, then a FIFO in its place.
TEST(ExitingConf, IsThePlayersConfigurationWhoseAutoexecExits) {
  namespace fs = std::filesystem;
  GameDir home({});
  EXPECT_EQ(exitingconf(home.path()), std::nullopt) << "no configuration";
  fs::create_directory(home.path() + "/.dosbox");
  const std::string conf = home.path() + "/.dosbox/dosbox-0.74-3.conf";
  home.add(".dosbox/dosbox-0.74-3.conf", "[autoexec]\nmount c /elsewhere\n");
  EXPECT_EQ(exitingconf(home.path()), std::nullopt);
  home.add(".dosbox/dosbox-0.74-3.conf", "[autoexec]\nmount c /elsewhere\nexit\n");
  EXPECT_EQ(exitingconf(home.path()), conf);
  fs::remove(conf);
  // Opening a FIFO to read normally blocks until a writer comes, so a plain open would hang the
  // test here. The file is removed first because mkfifo fails on a name that exists.
  ASSERT_EQ(mkfifo(conf.c_str(), 0600), 0);
  EXPECT_EQ(exitingconf(home.path()), std::nullopt) << "a FIFO is not waited for";
  EXPECT_EQ(exitingconf(""), std::nullopt);
}

// The home is tried with a slash at its end, as the mere start of a longer name, as the root and
// empty; the last three leave the path unchanged.
TEST(TildePath, WritesTheHomeAsATilde) {
  const struct {
    const char* path;
    const char* home;
    const char* shown;
  } cases[] = {
      {"/home/u/.local/state/kvstage/dosbox.log", "/home/u", "~/.local/state/kvstage/dosbox.log"},
      {"/home/u/x", "/home/u/", "~/x"},
      {"/home/user/x", "/home/u", "/home/user/x"},
      {"/state/x", "/home/u", "/state/x"},
      {"/x", "/", "/x"},
      {"/x", "", "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(tildepath(c.path, c.home), c.shown) << c.path;
}

}  // namespace
}  // namespace kvstage
