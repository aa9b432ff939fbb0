/*
 * Checks where a game directory's marks are read and saved. Two tables drive loadplace and
 * keepaside with no file system; the later tests run PlacedMarks through savefiles on real
 * temporary directories whose permission bits decide the outcome. Those bits do not bind root, so
 * the tests that count on a refusal set up their files first, then hold an AsOrdinaryUser while
 * they load and save.
 */
#include "catalogue/markplace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "catalogue/savemarks.h"
#include "tests/support/catalogue.h"
#include "tests/support/levels.h"

namespace kvstage {
namespace {

// The table holds all eight combinations of the three facts. Only one gives the state copy: not
// left alone, not writable, copy present. Take away any of these and the game directory is read.
TEST(MarkPlace, WhereStartUpReadsTheMarks) {
  const struct {
    MarkFacts facts;
    MarkPlace place;
  } cases[] = {
      // leftalone, writable, statecopy
      {{false, true, false}, MarkPlace::gamedir},
      {{false, true, true}, MarkPlace::gamedir},  // writable again: its own file counts
      {{false, false, false}, MarkPlace::gamedir},
      {{false, false, true}, MarkPlace::statecopy},
      {{true, false, true}, MarkPlace::gamedir},  // a file kept as it is is read
      {{true, false, false}, MarkPlace::gamedir},
      {{true, true, true}, MarkPlace::gamedir},
      {{true, true, false}, MarkPlace::gamedir},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loadplace(c.facts), c.place)
        << c.facts.leftalone << c.facts.writable << c.facts.statecopy;
  }
}

// Only EACCES, EPERM and EROFS send a save aside, and leftalone overrides even those. Error 0, a
// save that worked, must not go aside either. keepaside does not look at writable.
TEST(MarkPlace, WhenASaveGoesToTheStateCopy) {
  const struct {
    int error;
    bool leftalone;
    bool tostate;
  } cases[] = {
      {EACCES, false, true},  {EPERM, false, true},      {EROFS, false, true},
      {EACCES, true, false},  {EROFS, true, false},      {0, false, false},
      {ENOSPC, false, false}, {EIO, false, false},       {EMLINK, false, false},
      {EISDIR, false, false}, {ECANCELED, false, false}, {EFBIG, false, false},
  };
  for (const auto& c : cases) {
    MarkFacts facts;
    facts.leftalone = c.leftalone;
    facts.writable = false;
    EXPECT_EQ(keepaside(Failure{c.error, SaveStep::write}, facts), c.tostate)
        << c.error << " " << c.leftalone;
  }
}

// A game directory this user cannot write, with or without a stage mark
// file of its own, and a state directory that does not exist yet.
class ReadOnlyGameDir : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.ok());
    ASSERT_EQ(::mkdir(tmp.file("game").c_str(), 0755), 0);
    if (GetParam()) {
      ASSERT_TRUE(tmp.write("game/kvstage.stg", shipped));
    }
    // Must follow the write of kvstage.stg, since making a file needs the directory's write bit.
    ASSERT_EQ(::chmod(tmp.file("game").c_str(), 0555), 0);
  }

  // One run's marks: read at start-up, saved at the end.
  struct Run {
    // Calls markfacts afresh, so each Run sees the files as they are when it is built, as a new
    // start would.
    explicit Run(const test::TempDir& tmp)
        : dir(tmp.file("state/kvstage"), tmp.file("game")),
          game(tmp.file("game/kvstage.stg")),
          copy(dir.file(".stg")),
          marks(game, copy, dir, markfacts(tmp.file("game/kvstage.stg"), dir.file(".stg"))) {}
    // The order of these members matters: they are initialised as declared, copy and marks take
    // their paths from dir, and marks keeps references to the three before it.
    StateDirectory dir;
    StageFile game;
    StageFile copy;
    PlacedMarks marks;
  };

  test::TempDir tmp;
  const std::string shipped = std::string("\1") + "B.DAT\r\n!";
};

TEST_P(ReadOnlyGameDir, MarksGoToTheStateCopyAndAreReadFromItNextTime) {
  const test::AsOrdinaryUser user(tmp);
  ASSERT_TRUE(user.ok());
  const test::List levels(test::makelist({{"A.DAT", 0}, {"B.DAT", GetParam() ? 1 : 0}}));
  {
    Run first(tmp);
    // No state copy exists yet, so the game directory is the place to read even though it cannot
    // be written.
    EXPECT_EQ(first.marks.place(), MarkPlace::gamedir);
    EXPECT_EQ(first.marks.read().bytes,
              GetParam() ? std::optional<std::string>(shipped) : std::nullopt);
    StartMarks start;
    start.startwith(levels.get());
    levels.get()[1].onrand = 1;  // A marked in this run
    const SaveResult saved = savefiles(levels.get(), first.marks, start);
    EXPECT_EQ(saved.failure.error, 0);
    // tostatecopy moves the place only after its write worked, so this also shows that the copy
    // was saved.
    EXPECT_EQ(first.marks.place(), MarkPlace::statecopy);
  }
  // The unmarked byte is spelled std::string(1, '\0') because a string built from the literal "\0"
  // would stop at the zero and be empty.
  const std::string want =
      std::string("\1") + "A.DAT\r\n" + (GetParam() ? "\1" : std::string(1, '\0')) + "B.DAT\r\n!";
  EXPECT_EQ(tmp.read("state/kvstage/" + escapedpath(tmp.file("game")) + ".stg"), want)
      << "the bytes kvstage.stg would hold";
  EXPECT_EQ(tmp.read("game/kvstage.stg"),
            GetParam() ? std::optional<std::string>(shipped) : std::nullopt)
      << "the game directory is untouched";
  // Built after the first save, so markfacts now finds the copy: leftalone false, writable false,
  // statecopy true gives the state copy.
  Run second(tmp);
  EXPECT_EQ(second.marks.place(), MarkPlace::statecopy);
  EXPECT_EQ(second.marks.read().bytes, want);
  levels.get()[1].onrand = 0;  // A unmarked in the second run
  StartMarks start;
  // A starts at 1, as the first run saved it, while levels now has 0.
  start.startwith(test::List(test::makelist({{"A.DAT", 1}, {"B.DAT", 0}})).get());
  EXPECT_EQ(savefiles(levels.get(), second.marks, start).failure.error, 0);
  EXPECT_EQ(tmp.read("state/kvstage/" + escapedpath(tmp.file("game")) + ".stg"),
            std::string(1, '\0') + "A.DAT\r\n" + (GetParam() ? "\1" : std::string(1, '\0')) +
                "B.DAT\r\n!");
}

// With a plain file named state in the way, dir_.make() fails and tostatecopy returns before it
// can move the place. PlacedMarks::write then hands back the game directory's EACCES, not the
// state directory's error.
TEST_P(ReadOnlyGameDir, NeitherPlaceWritableLosesTheMarksWithTheGameDirectorysReason) {
  ASSERT_TRUE(tmp.write("state", ""));  // no directory can be made there
  const test::AsOrdinaryUser user(tmp);
  ASSERT_TRUE(user.ok());
  const test::List levels(test::makelist({{"A.DAT", 0}}));
  Run run(tmp);
  StartMarks start;
  start.startwith(levels.get());
  levels.get()[1].onrand = 1;
  const SaveResult saved = savefiles(levels.get(), run.marks, start);
  EXPECT_TRUE(saved.changed);
  EXPECT_EQ(saved.failure.error, EACCES);
  EXPECT_EQ(run.marks.place(), MarkPlace::gamedir);
}

// Runs each TEST_P above twice: "shipped" with a kvstage.stg in the game directory, "none"
// without.
INSTANTIATE_TEST_SUITE_P(StageFile, ReadOnlyGameDir, testing::Bool(),
                         [](const auto& p) { return p.param ? "shipped" : "none"; });

// The user may write the directory here, so it is the file's own mode, 0444, that makes markfacts
// set leftalone. That flag closes both ways to the state copy in PlacedMarks::write.
TEST(PlacedMarks, AFileKeptAsItIsStaysTheOnePlace) {
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  ASSERT_EQ(::mkdir(tmp.file("game").c_str(), 0755), 0);
  const std::string kept = std::string("\1") + "A.DAT\r\n!";
  ASSERT_TRUE(tmp.write("game/kvstage.stg", kept, 0444));
  // Under root the new directory belongs to root, and mode 0755 would keep the ordinary user from
  // writing it. The chown needs root, so it comes before the switch of user.
  if (::geteuid() == 0) {  // the directory is the user's to write
    ASSERT_EQ(::chown(tmp.file("game").c_str(), test::AsOrdinaryUser::kNobody,
                      test::AsOrdinaryUser::kNobody),
              0);
  }
  const test::AsOrdinaryUser user(tmp);
  ASSERT_TRUE(user.ok());
  const StateDirectory dir(tmp.file("state"), tmp.file("game"));
  StageFile game(tmp.file("game/kvstage.stg"));
  StageFile copy(dir.file(".stg"));
  const MarkFacts facts = markfacts(tmp.file("game/kvstage.stg"), dir.file(".stg"));
  EXPECT_TRUE(facts.leftalone);
  PlacedMarks marks(game, copy, dir, facts);
  EXPECT_EQ(marks.read().bytes, kept);
  const test::List levels(test::makelist({{"A.DAT", 1}}));
  StartMarks start;
  start.startwith(levels.get());
  levels.get()[1].onrand = 0;
  // EACCES would normally send the marks aside; leftalone makes keepaside say no, and the refusal
  // reaches the caller.
  EXPECT_EQ(savefiles(levels.get(), marks, start).failure.error, EACCES);
  EXPECT_EQ(tmp.read("game/kvstage.stg"), kept);
  EXPECT_EQ(tmp.read("state"), std::nullopt) << "no state copy";
}

// Neither file exists at first: a missing kvstage.stg is not left alone, and with no copy
// loadplace picks the game directory, where the save creates the file.
TEST(PlacedMarks, AWritableGameDirectoryKeepsItsOwnFile) {
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  const StateDirectory dir(tmp.file("state"), tmp.path());
  StageFile game(tmp.file("kvstage.stg"));
  StageFile copy(dir.file(".stg"));
  const MarkFacts facts = markfacts(tmp.file("kvstage.stg"), dir.file(".stg"));
  EXPECT_TRUE(facts.writable);
  EXPECT_FALSE(facts.statecopy);
  PlacedMarks marks(game, copy, dir, facts);
  const test::List levels(test::makelist({{"A.DAT", 1}}));
  StartMarks start;
  EXPECT_EQ(savefiles(levels.get(), marks, start).failure.error, 0);
  EXPECT_EQ(tmp.read("kvstage.stg"), std::string("\1") + "A.DAT\r\n!");
  EXPECT_EQ(tmp.read("state"), std::nullopt);
}

}  // namespace
}  // namespace kvstage
