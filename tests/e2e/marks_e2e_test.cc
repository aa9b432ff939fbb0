// Marks set with R are remembered in kvstage.stg from one run to the next.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"

namespace kvstage::e2e {
namespace {

// One run of the selector: waits for the screen, types, leaves with Esc.
class SelectorRun {
 public:
  explicit SelectorRun(const GameDir& dir) : session_(selector(dir)) {
    EXPECT_TRUE(waitready(session_, layout_)) << session_.screendump();
  }

  std::string markof(int num) const { return e2e::markof(session_, layout_, num); }

  void toggle(int num) { togglemark(session_, layout_, num); }

  void leave() { leavewithesc(session_); }
  const Session& session() const { return session_; }

 private:
  Layout layout_{50};
  Session session_;
};

std::vector<int> marked(const SelectorRun& run, int levels) {
  std::vector<int> nums;
  for (int n = 1; n <= levels; ++n) {
    if (run.markof(n) == "R") nums.push_back(n);
  }
  return nums;
}

TEST(RememberedMarks, SurviveFromOneRunToTheNext) {
  GameDir dir(GameDir::numbered(45));
  {
    SelectorRun first(dir);
    EXPECT_EQ(marked(first, 45), std::vector<int>{}) << "every level starts unmarked";
    first.toggle(3);
    first.toggle(41);
    first.toggle(7);
    first.leave();
  }
  {
    SelectorRun second(dir);
    EXPECT_EQ(marked(second, 45), (std::vector<int>{3, 7, 41}));
    second.toggle(7);
    second.leave();
  }
  SelectorRun third(dir);
  EXPECT_EQ(marked(third, 45), (std::vector<int>{3, 41}));
  third.leave();
}

TEST(RememberedMarks, MatchNamesWhateverTheirLetterCaseAndAreSavedUnderTheLevelsName) {
  GameDir dir({"LEVEL1.DAT", "LEVEL2.DAT", "CAVE.DAT"});
  dir.add("kvstage.stg",
          "\x01level2.dat\r\n\x01gone.dat\r\n\x01"
          "Cave.Dat\r\n!");
  const std::vector<std::string> order = dir.order();
  {
    SelectorRun run(dir);
    for (int n = 1; n <= 3; ++n) {
      const bool remembered = order[n - 1] != "LEVEL1.DAT";
      EXPECT_EQ(run.markof(n), remembered ? "R" : " ") << order[n - 1];
    }
    run.leave();
  }
  std::string want;
  for (const auto& name : order) want += (name == "LEVEL1.DAT" ? '\0' : '\1') + name + "\r\n";
  want += "!";
  EXPECT_EQ(dir.read("kvstage.stg"), want)
      << "the level's own names, in list order; a name with no level file is dropped";
}

struct stat statof(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// A stage mark file without write bits is left as it is, by root too. When
// the user changed marks that it therefore cannot keep, one line on standard
// error says so after the terminal is given back; otherwise nothing is said.
TEST(RememberedMarks, ThatCannotBeKeptAreNamedAndTheReadOnlyFileIsLeftAlone) {
  struct Case {
    const char* what;
    mode_t mode;
    bool press;
    std::string said;
  };
  const std::string said = "kvstage: the marks could not be saved in kvstage.stg: " +
                           std::string(std::strerror(EACCES)) + "\n";
  const Case cases[] = {
      {"a mark set", 0444, true, said},
      {"no mark set, though a new level is not in the file", 0444, false, ""},
      {"a mark set, a file without any permission bit", 0000, true, said},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameDir dir({"A.DAT", "B.DAT", "NEW.DAT"});
    const std::string before = std::string(
        "\x01"
        "A.DAT\r\n"
        "\x00"
        "B.DAT\r\n!",
        17);
    dir.add("kvstage.stg", before);
    const std::string file = dir.path() + "/kvstage.stg";
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const struct stat was = statof(file);
    {
      SelectorRun run(dir);
      if (c.press) run.toggle(2);
      run.leave();
      EXPECT_EQ(run.session().stderrtext(), c.said);
      EXPECT_EQ(run.session().stdoutbytes(), "Krivolan Stage Selection Aborted.\r\n");
    }
    const struct stat now = statof(file);
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(now.st_mode, was.st_mode);
    EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
    ::chmod(file.c_str(), 0644);
    EXPECT_EQ(dir.read("kvstage.stg"), before);
  }
}

// A staging file that a killed save left is gone after the next start; a name
// that only looks like one stays.
TEST(RememberedMarks, StartRemovesStagingFilesOfKilledSaves) {
  GameDir dir({"A.DAT"});
  dir.add(".kvstage-0123abcd.tmp",
          "\x01"
          "A.DAT\r\n!");
  dir.add(".kvstage-0123ABCD.tmp", "kept");
  {
    SelectorRun run(dir);
    run.leave();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/.kvstage-0123abcd.tmp"));
  EXPECT_EQ(dir.read(".kvstage-0123ABCD.tmp"), "kept");
}

// In a directory without write bits the file is rewritten in place, by root
// too, and the marks are kept without a word.
TEST(RememberedMarks, AreRewrittenInPlaceInAReadOnlyDirectory) {
  GameDir dir({"A.DAT", "B.DAT"});
  dir.add("kvstage.stg",
          "\x01"
          "A.DAT\r\n!");
  const std::string file = dir.path() + "/kvstage.stg";
  const ino_t was = statof(file).st_ino;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  std::string said;
  {
    SelectorRun run(dir);
    run.toggle(1);
    run.leave();
    said = run.session().stderrtext();
  }
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(said, "");
  EXPECT_EQ(statof(file).st_ino, was);
  const std::vector<std::string> order = dir.order();
  std::string want;
  for (const auto& name : order) {
    const bool marked = (name == "A.DAT") != (name == order[0]);  // level 1 toggled
    want += std::string(1, marked ? '\1' : '\0') + name + "\r\n";
  }
  EXPECT_EQ(dir.read("kvstage.stg"), want + "!");
}

}  // namespace
}  // namespace kvstage::e2e
