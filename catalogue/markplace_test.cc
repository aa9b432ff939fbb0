/*
 * Checks where stage marks are read and saved, how the files of the state directory are named,
 * owned and made, and how the stage mark file behaves on a real directory. The cases start from
 * small decisions on given facts, then run whole load and save rounds: facts gathered at start-up
 * choose a place, a save is tried there, and a refusal by the game directory can move the marks to
 * the state copy. Each case works in a temporary directory of its own and judges the outcome by
 * bytes, inodes, times, modes and the names left behind. Many depend on order: files are set up
 * first, modes are tightened next, and only then is the work done as an ordinary user, because
 * root passes over permission bits.
 */
#include "catalogue/markplace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/catalogue.h"
#include "tests/support/markreading.h"
#include "tests/support/memorystagestore.h"

namespace kvstage {
// Found by GoogleTest beside the type, for readable test names.
void PrintTo(Staging staging, std::ostream* os) {
  *os << (staging == Staging::unnamed ? "an unnamed staging file" : "a named staging file");
}

namespace {

using test::Entries;
using test::entries;
using test::kTwoLevels;
using test::List;
using test::loadstagefile;
using test::makelist;
using test::TempDir;
using namespace std::string_literals;

// The bytes of a stage mark file holding these lines, in this order.
std::string lines(const Entries& all) { return test::savedbytes(List(makelist(all)).get()); }

// The table holds all eight combinations of the three facts. The state copy wins in one alone: the
// game directory's file is not kept as it is, it is not writable, and a state copy exists. A
// change to loadplace that lets any other row give statecopy fails here.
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

// Three errors send a save aside, EACCES, EPERM and EROFS, since they say that this user may not
// write there. Errors such as a full disk or a file with a second name stay failures of the game
// directory, and so does 0. With leftalone set, even EACCES and EROFS keep the save where it was.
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
    EXPECT_EQ(keepaside(Failure{c.error, FailStep::write}, facts), c.tostate)
        << c.error << " " << c.leftalone;
  }
}

// A game directory this user cannot write, with or without a stage mark
// file of its own, and a state directory that does not exist yet.
class ReadOnlyGameDir : public testing::TestWithParam<bool> {
 protected:
  // The parameter says whether the game directory comes with a stage mark file.
  void SetUp() override {
    ASSERT_TRUE(tmp.ok());
    ASSERT_EQ(::mkdir(tmp.file("game").c_str(), 0755), 0);
    if (GetParam()) {
      ASSERT_TRUE(tmp.write("game/kvstage.stg", shipped));
    }
    // This comes last, since with mode 0555 an ordinary user could no longer put the shipped file
    // there.
    ASSERT_EQ(::chmod(tmp.file("game").c_str(), 0555), 0);
  }

  // One run's marks: read at start-up, saved at the end.
  struct Run {
    // The facts are gathered as a Run is built, so a Run made after a save sees the files which
    // that save left. Members are initialised in the order they are declared, not in the order of
    // this list: dir has to stay ahead of copy and marks, which are built from it.
    explicit Run(const test::TempDir& tmp)
        : dir(tmp.file("state/kvstage"), tmp.file("game")),
          game(tmp.file("game/kvstage.stg")),
          copy(dir.file(".stg")),
          marks(game, copy, dir, markfacts(tmp.file("game/kvstage.stg"), dir.file(".stg"))) {}
    StateDirectory dir;
    StageFile game;
    StageFile copy;
    PlacedMarks marks;
  };

  test::TempDir tmp;
  // One line is a mark byte, the level name and a carriage return with line feed, and '!' closes
  // the file. Here B.DAT is marked and A.DAT has no line at all.
  const std::string shipped = std::string("\1") + "B.DAT\r\n!";
};

TEST_P(ReadOnlyGameDir, MarksGoToTheStateCopyAndAreReadFromItNextTime) {
  const test::AsOrdinaryUser user(tmp);
  ASSERT_TRUE(user.ok());
  // B.DAT starts with the mark the shipped file gives it, so that marking A.DAT is the one change
  // of the first run.
  const test::List levels(test::makelist({{"A.DAT", 0}, {"B.DAT", GetParam() ? 1 : 0}}));
  {
    Run first(tmp);
    // Reading starts at the game directory even though it cannot be written, because no state copy
    // exists yet. With no shipped file, that read gives nothing.
    EXPECT_EQ(first.marks.place(), MarkPlace::gamedir);
    EXPECT_EQ(first.marks.read().bytes,
              GetParam() ? std::optional<std::string>(shipped) : std::nullopt);
    StartMarks start;
    // The starting marks are taken before the list is changed. Element 1 of the list is the first
    // level, so A.DAT goes from 0 to 1 after this call and counts as changed in this run.
    start.startwith(levels.get());
    levels.get()[1].onrand = 1;  // A marked in this run
    const SaveResult saved = savefiles(levels.get(), first.marks, start);
    EXPECT_EQ(saved.failure.error, 0);
    // The place moves during the save: the game directory refuses, the marks are written to the
    // state copy instead, and the caller sees error 0.
    EXPECT_EQ(first.marks.place(), MarkPlace::statecopy);
  }
  // The zero mark is built as std::string(1, '\0') because a plain "\0" literal would convert to
  // an empty string and lose the byte. With a shipped file, both lines begin with byte 1; without
  // one, the second begins with byte 0.
  const std::string want =
      std::string("\1") + "A.DAT\r\n" + (GetParam() ? "\1" : std::string(1, '\0')) + "B.DAT\r\n!";
  EXPECT_EQ(tmp.read("state/kvstage/" + escapedpath(tmp.file("game")) + ".stg"), want)
      << "the bytes kvstage.stg would hold";
  EXPECT_EQ(tmp.read("game/kvstage.stg"),
            GetParam() ? std::optional<std::string>(shipped) : std::nullopt)
      << "the game directory is untouched";
  // Built after the first save, this Run finds the state copy and starts there. The shipped file,
  // where there is one, is still in the game directory but no longer counts.
  Run second(tmp);
  EXPECT_EQ(second.marks.place(), MarkPlace::statecopy);
  EXPECT_EQ(second.marks.read().bytes, want);
  levels.get()[1].onrand = 0;  // A unmarked in the second run
  StartMarks start;
  // The start list is written out by hand as this run's view: A.DAT was marked at the start and is
  // unmarked now, so its byte has to go from 1 back to 0 in the state copy, while the byte of
  // B.DAT stays as the first run left it.
  start.startwith(test::List(test::makelist({{"A.DAT", 1}, {"B.DAT", 0}})).get());
  EXPECT_EQ(savefiles(levels.get(), second.marks, start).failure.error, 0);
  EXPECT_EQ(tmp.read("state/kvstage/" + escapedpath(tmp.file("game")) + ".stg"),
            std::string(1, '\0') + "A.DAT\r\n" + (GetParam() ? "\1" : std::string(1, '\0')) +
                "B.DAT\r\n!");
}

TEST_P(ReadOnlyGameDir, NeitherPlaceWritableLosesTheMarksWithTheGameDirectorysReason) {
  // A plain file takes the name of the parent directory, so making state/kvstage fails with
  // ENOTDIR.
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
  // Two errors are at hand, ENOTDIR from the state directory and EACCES from the game directory.
  // The second is the one reported, changed still tells the caller that there were marks to save,
  // and the place does not move to a copy that was never written.
  EXPECT_EQ(saved.failure.error, EACCES);
  EXPECT_EQ(run.marks.place(), MarkPlace::gamedir);
}

// Bool() runs each test of the fixture twice, with false as "none" and with true as "shipped".
INSTANTIATE_TEST_SUITE_P(StageFile, ReadOnlyGameDir, testing::Bool(),
                         [](const auto& p) { return p.param ? "shipped" : "none"; });

// The directory is writable, so a rename could replace the 0444 file. Its mode alone makes it a
// file to leave alone: the save answers EACCES and does not fall back to the state copy, which
// would leave two sets of marks.
TEST(PlacedMarks, AFileKeptAsItIsStaysTheOnePlace) {
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  ASSERT_EQ(::mkdir(tmp.file("game").c_str(), 0755), 0);
  const std::string kept = std::string("\1") + "A.DAT\r\n!";
  ASSERT_TRUE(tmp.write("game/kvstage.stg", kept, 0444));
  // Run as root, the directory just made is root's, so it is handed to kNobody. Otherwise a
  // refusal could come from the directory's mode, and the test would say nothing about the file's.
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
  // Unmarking A.DAT after this call gives the save something to write. With nothing changed it
  // could succeed without touching the file, and the EACCES below would not appear.
  start.startwith(levels.get());
  levels.get()[1].onrand = 0;
  EXPECT_EQ(savefiles(levels.get(), marks, start).failure.error, EACCES);
  EXPECT_EQ(tmp.read("game/kvstage.stg"), kept);
  EXPECT_EQ(tmp.read("state"), std::nullopt) << "no state copy";
}

// The writable fact holds although no stage mark file exists yet, since the directory can take a
// new one. The save then creates the file there, and no state directory is made.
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

// An absolute first value wins and gets "/kvstage" added. If it is unset, empty or relative, the
// home directory is used with "/.local/state/kvstage", provided that one is absolute as well.
// Otherwise the result is an empty string, which the make() and keep() tests further down expect
// to give ENOENT.
TEST(StateDirectory, FromTheEnvironment) {
  const struct {
    const char* xdg;
    const char* home;
    std::string dir;
  } cases[] = {
      {"/x/state", "/home/p", "/x/state/kvstage"},
      {nullptr, "/home/p", "/home/p/.local/state/kvstage"},
      {"", "/home/p", "/home/p/.local/state/kvstage"},
      {"state", "/home/p", "/home/p/.local/state/kvstage"},  // not absolute: not a place
      {"/x/state", nullptr, "/x/state/kvstage"},
      {nullptr, nullptr, ""},
      {"", "", ""},
      {nullptr, "home", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statedirectory(c.xdg, c.home), c.dir)
        << (c.xdg ? c.xdg : "unset") << ", " << (c.home ? c.home : "unset");
  }
}

// Whether name is one the system takes as a file name, with a suffix.
bool validname(const std::string& name) {
  // Five bytes are kept free for the longest suffix in use here, ".last": a name of 250 bytes just
  // reaches the 255 that a file system allows. The check on the first byte also refuses hidden
  // names.
  return !name.empty() && name.size() + 5 <= 255 && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name != "." && name != ".." && name[0] != '.';
}

// Each slash between components becomes '-', while leading, trailing and doubled slashes and "."
// components vanish. Bytes outside letters, digits, ':', '_' and '.' become \x and two lower-case
// hex digits, so '-' itself, byte 2d, turns into \x2d. A dot at the very start is escaped too,
// which keeps the name from being hidden. The root directory would leave nothing and is named "-".
TEST(EscapedPath, OneValidNameForEachPath) {
  const struct {
    std::string dir;
    std::string name;
  } cases[] = {
      {"/", "-"},
      {"/usr/share/games/krivolan", "usr-share-games-krivolan"},
      {"/home/p/My Games/Krivolan 2", "home-p-My\\x20Games-Krivolan\\x202"},
      {"/a-b", "a\\x2db"},
      {"/100%", "100\\x25"},
      {"/line\nbreak", "line\\x0abreak"},
      {"/tab\there", "tab\\x09here"},
      {"/caf\xc3\xa9", "caf\\xc3\\xa9"},
      {"/~p/.games", "\\x7ep-.games"},
      {"/a.b_c+d,e=f@g:h", "a.b_c\\x2bd\\x2ce\\x3df\\x40g:h"},
      {"/.hidden/x", "\\x2ehidden-x"},
      {"/a/./b//c/", "a-b-c"},
  };
  // As systemd-escape --path names them, where it is installed.
  const bool systemd = ::access("/usr/bin/systemd-escape", X_OK) == 0;
  for (const auto& c : cases) {
    EXPECT_EQ(escapedpath(c.dir), c.name) << c.dir;
    EXPECT_TRUE(validname(escapedpath(c.dir))) << c.dir;
    if (!systemd || c.dir.find('\n') != std::string::npos) continue;
    std::string quoted;
    // Inside single quotes the shell takes every byte as it is except the quote. Each quote in the
    // path therefore closes the string, adds an escaped quote and opens it again, so a'b is passed
    // as 'a'\''b'.
    for (const char ch : c.dir) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    FILE* out = ::popen(("/usr/bin/systemd-escape --path '" + quoted + "'").c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[512] = {};
    // The result is kept in a variable and the pipe closed before it is asserted, because a
    // failing ASSERT leaves the function at once and would leave the pipe open.
    const bool read = std::fgets(line, sizeof line, out) != nullptr;
    ::pclose(out);
    ASSERT_TRUE(read) << c.dir;
    std::string name = line;
    // The tool ends its answer with a line feed, which is no part of the name.
    if (!name.empty() && name.back() == '\n') name.pop_back();
    EXPECT_EQ(escapedpath(c.dir), name) << c.dir << ": as systemd-escape says";
  }
}

// The names of the state directory's files before, which start-up takes over.
TEST(EscapedPath, TheOlderNames) {
  // The older scheme turns the leading slash into '-' as well and writes escapes as '%' with two
  // upper-case hex digits. It also escapes ':' but leaves '+', ',', '=' and '@' alone, so the two
  // schemes cannot be turned into each other by swapping the escape sign.
  EXPECT_EQ(oldescapedpath("/usr/share/games/krivolan"), "-usr-share-games-krivolan");
  EXPECT_EQ(oldescapedpath("/home/p/My Games/a-b:c"), "-home-p-My%20Games-a%2Db%3Ac");
  EXPECT_EQ(oldescapedpath("/a.b_c+d,e=f@g"), "-a.b_c+d,e=f@g");
}

// A file of the older name becomes the new one once, and never takes the
// place of a file of the new name.
TEST(StateDirectory, TakesOverTheFilesOfTheOlderNames) {
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  // For /srv/game the older name is "-srv-game" and the new one "srv-game", so the files of both
  // schemes can lie side by side in this directory.
  const StateDirectory dir(tmp.path(), "/srv/game");
  ASSERT_TRUE(tmp.write("-srv-game.stg", "old"));
  ASSERT_TRUE(tmp.write("-srv-game.last", "old"));
  ASSERT_TRUE(tmp.write("srv-game.last", "new"));
  // Each suffix is taken over by itself. The .stg file has no newer one and is renamed; the .last
  // file has, so both stay with their contents.
  for (const char* suffix : {".stg", ".last"}) dir.takeover(suffix);
  EXPECT_EQ(tmp.read("srv-game.stg"), "old");
  EXPECT_FALSE(tmp.read("-srv-game.stg").has_value());
  EXPECT_EQ(tmp.read("srv-game.last"), "new");
  EXPECT_EQ(tmp.read("-srv-game.last"), "old") << "left where the new name is taken";
}

TEST(EscapedPath, PathsThatDifferOnlyInEscapedCharactersStayApart) {
  // The paths are chosen to collide under a careless scheme. If the backslash were not escaped,
  // "/a-b" and the path that spells out \x2d would both give a\x2db. "/a/-b" and "/a-/b" stay
  // apart only because a real '-' is escaped and a separator is not.
  const std::string paths[] = {
      "/a/b",   "/a-b", "/a\\x2db", "/a\\x2fb", "/a b",  "/a\nb", "/a\\x20b", "/a\\b",
      "/a%25b", "/a~b", "/a_b",     "/a",       "/a/-b", "/a-/b", "/.a",      "/\\x2ea",
  };
  std::set<std::string> names;
  for (const auto& p : paths) {
    // Inserting into the set gives false in second when the name is already there, so a collision
    // is reported with the path that caused it.
    EXPECT_TRUE(names.insert(escapedpath(p)).second) << p << " gives " << escapedpath(p);
  }
}

TEST(EscapedPath, LongPathsGiveShortNamesOfTheirOwn) {
  const std::string component(255, 'x');  // the longest a file system allows
  // The 255 spaces come to 1020 bytes when escaped, so the cut falls among four-byte escapes,
  // where it could split one.
  const std::string escapes(255, ' ');    // four bytes each once escaped
  // Each pair differs only in bytes near the end or in one escaped byte. A name that was merely
  // cut short would be the same for both paths, so the part behind the cut has to depend on the
  // whole path.
  const struct {
    const char* what;
    std::string a;
    std::string b;
  } cases[] = {
      {"one 255-byte component", "/" + component, "/" + component.substr(1) + "y"},
      {"differing only at the end", "/g/" + component + "/" + component + "/a",
       "/g/" + component + "/" + component + "/b"},
      {"escaped bytes at the cut", "/" + escapes + "a", "/" + escapes + "b"},
      {"differing only in an escaped byte", "/" + component + "/a b", "/" + component + "/a\tb"},
  };
  for (const auto& c : cases) {
    const std::string a = escapedpath(c.a);
    const std::string b = escapedpath(c.b);
    EXPECT_NE(a, b) << c.what;
    for (const std::string& name : {a, b}) {
      EXPECT_LE(name.size(), kEscapedPathMax) << c.what;
      EXPECT_TRUE(validname(name)) << c.what;
      // No escape is cut short: each "\\x" has its two hex digits.
      const size_t cut = name.find('~');
      // A '~' in a path is itself escaped as \x7e, so a bare one appears only in a shortened name,
      // where it ends the part taken from the path.
      ASSERT_NE(cut, std::string::npos) << c.what;
      for (size_t i = name.find('\\'); i < cut; i = name.find('\\', i + 1)) {
        // With the backslash at i, its digits stand at i + 2 and i + 3, and both have to lie
        // before the '~'. A backslash at 10 thus needs the cut at 14 or later. The loop also ends
        // when find gives npos, which is larger than any cut.
        EXPECT_LE(i + 3, cut - 1) << c.what << ": " << name;
      }
    }
    EXPECT_EQ(escapedpath(c.a), a) << c.what << ": the same name on every run";
  }
  // This is the boundary case: 250 bytes and the five of ".last" make 255, so the name needs no
  // shortening and has no '~'.
  EXPECT_EQ(escapedpath("/" + std::string(250, 'x')).size(), 250u) << "the longest name kept whole";
  EXPECT_EQ(escapedpath("/" + std::string(250, 'x')).find('~'), std::string::npos);
}

// None of the four directories exists, so one call to make() has to create the whole chain. Every
// directory in it is checked, since one open to others further up would matter as much as the
// last.
TEST(StateDirectoryMake, MakesTheMissingDirectoriesForThisUserOnly) {
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  const StateDirectory dir(tmp.path() + "/home/.local/state/kvstage", "/g");
  EXPECT_EQ(dir.make().error, 0);
  for (const char* sub :
       {"/home", "/home/.local", "/home/.local/state", "/home/.local/state/kvstage"}) {
    struct stat st {};
    ASSERT_EQ(::stat((tmp.path() + sub).c_str(), &st), 0) << sub;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << sub;
    EXPECT_EQ(st.st_mode & 0077, 0u) << sub << ": only for this user";
  }
  EXPECT_EQ(dir.make().error, 0) << "there already";
  EXPECT_EQ(dir.file(".last"), tmp.path() + "/home/.local/state/kvstage/g.last");

  ASSERT_TRUE(tmp.write("file", ""));
  // A plain file in the way gives ENOTDIR both as a parent and as the state directory itself. The
  // second case needs a check of its own, because mkdir on an existing file reports EEXIST.
  EXPECT_EQ(StateDirectory(tmp.file("file") + "/kvstage", "/g").make().error, ENOTDIR);
  EXPECT_EQ(StateDirectory(tmp.file("file"), "/g").make().error, ENOTDIR);
  EXPECT_EQ(StateDirectory("", "/g").make().error, ENOENT);
}

TEST(StateDirectoryMake, AParentThisUserCannotWrite) {
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  ASSERT_EQ(::mkdir(tmp.file("locked").c_str(), 0555), 0);
  // Root could create a directory under mode 0555, so the refusal shows only with an ordinary
  // user's rights.
  const test::AsOrdinaryUser user(tmp);
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(StateDirectory(tmp.file("locked") + "/state/kvstage", "/g").make().error, EACCES);
}

// A state directory another user could change is not used: its reason, and
// from then on it is not known. One not there yet is made by this user.
TEST(StateDirectoryOwner, OnlyThisUsersOwnIsUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's directory";
  constexpr uid_t kOther = test::AsOrdinaryUser::kNobody;
  // The test goes on only as root, so owner 0 stands for this user. Ownership is judged before the
  // mode: another user's 0777 directory is reported for its owner. A group write bit is enough to
  // refuse, and the sticky bit does not make up for write bits.
  const struct {
    const char* what;
    bool exists;
    uid_t owner;
    mode_t mode;
    const char* why;
  } cases[] = {
      {"not there yet", false, 0, 0, ""},
      {"this user's, 0700", true, 0, 0700, ""},
      {"this user's, 0755", true, 0, 0755, ""},
      {"this user's, 0777", true, 0, 0777, "writable by others"},
      {"this user's, 0770", true, 0, 0770, "writable by others"},
      {"this user's, 1777", true, 0, 01777, "writable by others"},
      {"another user's, 0700", true, kOther, 0700, "owned by another user"},
      {"another user's, 0777", true, kOther, 0777, "owned by another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const std::string path = tmp.file("kvstage");
    if (c.exists) {
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
      ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
      // The mode given to mkdir is cut by the umask, so under 022 a 0777 would arrive as 0755 and
      // pass. Setting it with chmod gives exactly the bits in the table.
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    }
    StateDirectory dir(path, "/g");
    EXPECT_EQ(dir.checkowner(), c.why);
    // A directory that is missing counts as known, since it can still be made; only a reason
    // against it makes it unknown.
    EXPECT_EQ(dir.known(), std::string(c.why).empty());
    if (!c.exists) {
      EXPECT_EQ(dir.make().error, 0);
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      // All twelve mode bits are compared, so a directory made here has to be exactly 0700 with no
      // sticky or set-id bit.
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
  }
  // A link to another user's directory is that directory.
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  ASSERT_EQ(::mkdir(tmp.file("theirs").c_str(), 0700), 0);
  ASSERT_EQ(::chown(tmp.file("theirs").c_str(), kOther, kOther), 0);
  // The link belongs to this user and only its target does not, so the expected reason shows that
  // the check looks at the target and not at the link.
  ASSERT_EQ(::symlink(tmp.file("theirs").c_str(), tmp.file("kvstage").c_str()), 0);
  StateDirectory linked(tmp.file("kvstage"), "/g");
  EXPECT_EQ(linked.checkowner(), "owned by another user");
}

// Made by another user after start-up looked: not used either.
TEST(StateDirectoryOwner, MadeMeanwhileByAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's directory";
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  StateDirectory dir(tmp.file("kvstage"), "/g");
  // Nothing is there yet, so the first look finds no reason against the directory. The refusal has
  // to come from make(), which therefore must judge a directory it finds and not rely on the
  // earlier answer.
  EXPECT_EQ(dir.checkowner(), "");
  ASSERT_EQ(::mkdir(tmp.file("kvstage").c_str(), 0777), 0);
  // The chmod puts back the write bits that the umask took from mkdir. They are what make()
  // objects to here, and keep() passes the same EPERM on before any file is written.
  ASSERT_EQ(::chmod(tmp.file("kvstage").c_str(), 0777), 0);
  EXPECT_EQ(dir.make().error, EPERM);
  EXPECT_EQ(LastPlayedFile(dir).keep("A.DAT"), EPERM);
  EXPECT_EQ(tmp.read("kvstage/g.last"), std::nullopt);
}

// The last level is never read through a link, which could name any file.
TEST(LastPlayedFile, ALinkIsNoLastLevel) {
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  ASSERT_TRUE(tmp.write("elsewhere", "A.DAT\n"));
  ASSERT_EQ(::symlink(tmp.file("elsewhere").c_str(), tmp.file("g.last").c_str()), 0);
  const StateDirectory dir(tmp.path(), "/g");
  LastPlayedFile last(dir);
  EXPECT_EQ(last.read(), std::nullopt);
  // Keeping a name replaces the link with a file of its own. Opening the link for writing would
  // have changed the file it points to.
  EXPECT_EQ(last.keep("B.DAT"), 0);
  EXPECT_EQ(last.read(), "B.DAT");
  EXPECT_EQ(tmp.read("elsewhere"), "A.DAT\n") << "written through the link";
}

TEST(LastPlayedFile, KeepsOneNameAndReadsItBack) {
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  const StateDirectory dir(tmp.file("state"), "/games/k v");
  LastPlayedFile last(dir);
  EXPECT_EQ(last.read(), std::nullopt) << "nothing kept yet";
  EXPECT_EQ(last.keep("LVL137.DAT"), 0);
  EXPECT_EQ(last.read(), "LVL137.DAT");
  EXPECT_EQ(tmp.read("state/games-k\\x20v.last"), "LVL137.DAT\n");
  // The second name is shorter than the first, so reading back exactly "A.DAT" also shows that no
  // bytes of "LVL137.DAT" are left behind it.
  EXPECT_EQ(last.keep("A.DAT"), 0);
  EXPECT_EQ(last.read(), "A.DAT");
  EXPECT_EQ(last.where(), tmp.file("state"));
}

// A name read once is not read again while its file stays the same; a file
// another run replaced, changed, removed or turned into a link meanwhile is.
TEST(LastPlayedFile, ReadsAgainWhatChangedSinceTheLastRead) {
  // The access time is left as it is and the modification time is set to a fixed value. Without
  // that, a rewrite within the same clock tick as the first write could leave the modification
  // time as it was, with the same size and inode.
  const timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  const struct {
    const char* what;
    // Each change returns whether it could be carried out, so a failed set-up is not mistaken for
    // a failed read.
    std::function<bool(test::TempDir&)> change;
    std::optional<std::string> now;
  } cases[] = {
      {"nothing", [](test::TempDir&) { return true; }, "A.DAT"},
      {"replaced",
       [](test::TempDir& d) {
         // The rename puts another inode under the name, although the size is the same six bytes.
         return d.write("new", "B.DAT\n") &&
                ::rename(d.file("new").c_str(), d.file("g.last").c_str()) == 0;
       },
       "B.DAT"},
      {"rewritten in place at the same size",
       [&](test::TempDir& d) {
         const int fd = ::open(d.file("g.last").c_str(), O_WRONLY);
         // One byte is overwritten at offset 0, turning "A.DAT" into "C.DAT" with the same inode
         // and size. Only the file's times can give this change away.
         const bool done = fd >= 0 && ::pwrite(fd, "C", 1, 0) == 1 && ::futimens(fd, later) == 0;
         if (fd >= 0) ::close(fd);
         return done;
       },
       "C.DAT"},
      {"removed", [](test::TempDir& d) { return ::unlink(d.file("g.last").c_str()) == 0; },
       std::nullopt},
      {"a link now",
       [](test::TempDir& d) {
         return d.write("elsewhere", "D.DAT\n") && ::unlink(d.file("g.last").c_str()) == 0 &&
                ::symlink(d.file("elsewhere").c_str(), d.file("g.last").c_str()) == 0;
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    ASSERT_TRUE(tmp.write("g.last", "A.DAT\n"));
    const StateDirectory dir(tmp.path(), "/g");
    LastPlayedFile last(dir);
    // This first read has to come before the change, since it is what the object may remember
    // afterwards.
    ASSERT_EQ(last.read(), "A.DAT");
    ASSERT_TRUE(c.change(tmp));
    EXPECT_EQ(last.read(), c.now);
    // The second read checks what was remembered after the change, including that a missing file
    // or a link still gives no name.
    EXPECT_EQ(last.read(), c.now) << "read a second time";
  }
}

// While held, the state directory is looked at by the first make() only:
// the later ones answer as it did, made or refused, whatever happened
// since; once let go, make() looks again.
TEST(StateDirectoryMake, WhileHeldLooksOnce) {
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  const StateDirectory dir(tmp.file("state"), "/g");
  {
    const StateDirectory::Held held(&dir);
    EXPECT_EQ(dir.make().error, 0);
    // The directory is removed behind the object's back. That make() still answers 0 while the
    // directory stays missing proves that it gave the remembered answer and did not look.
    ASSERT_EQ(::rmdir(tmp.file("state").c_str()), 0);
    EXPECT_EQ(dir.make().error, 0);
    EXPECT_EQ(::access(tmp.file("state").c_str(), F_OK), -1) << "looked at again";
  }
  ASSERT_TRUE(tmp.write("state", ""));
  {
    // A new Held starts afresh: its first make() finds the plain file and answers ENOTDIR, not the
    // 0 of the earlier hold. That refusal is then kept even though the file is gone.
    const StateDirectory::Held held(&dir);
    EXPECT_EQ(dir.make().error, ENOTDIR);
    ASSERT_EQ(::unlink(tmp.file("state").c_str()), 0);
    EXPECT_EQ(dir.make().error, ENOTDIR);
  }
  // With nothing held, make() looks again, finds the name free and creates the directory.
  EXPECT_EQ(dir.make().error, 0) << "not looked at again once let go";
}

TEST(LastPlayedFile, WhatNoRunWroteNamesNoLevel) {
  // A valid file is one level name followed by a line feed. A name without its line end is turned
  // down, as it could be the front of a longer one, and so is a name with nine characters before
  // the dot. The last case is far larger than a name could need.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"no line end", "A.DAT"},
      {"an empty name", "\n"},
      {"a name too long for a level", "ABCDEFGHI.DAT\n"},
      {"a long file", std::string(100000, 'x')},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const StateDirectory dir(tmp.path(), "/g");
    ASSERT_TRUE(tmp.write("g.last", c.bytes));
    EXPECT_EQ(LastPlayedFile(dir).read(), std::nullopt) << c.what;
  }
}

TEST(LastPlayedFile, AStateDirectoryThatCannotBeMadeSaysWhy) {
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  ASSERT_TRUE(tmp.write("file", ""));
  const StateDirectory dir(tmp.file("file") + "/kvstage", "/g");
  LastPlayedFile last(dir);
  // keep() hands on the error of making the directory unchanged, so the caller can tell a file in
  // the way, ENOTDIR, from having no state directory at all, ENOENT.
  EXPECT_EQ(last.keep("A.DAT"), ENOTDIR);
  const StateDirectory none("", "/g");
  EXPECT_EQ(LastPlayedFile(none).keep("A.DAT"), ENOENT);
  EXPECT_EQ(LastPlayedFile(none).read(), std::nullopt);
}

// ---- The stage mark file on a real directory ---------------------------

const Entries kThreeLevels = {{"A.DAT", 1}, {"B.DAT", 0}, {"C.DAT", 1}};

// Runs each test on a real directory with both kinds of staging file, so whatever is expected of a
// save has to hold for either. The stage mark file is the only one looked for by name; the
// directory listing shows whether a staging file was left behind.
class StageFileOnDisk : public ::testing::TestWithParam<Staging> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(user_.ok()) << "cannot take an ordinary user's rights";
    // The umask belongs to the whole process, so it is fixed here to make modes predictable and
    // put back in TearDown for the tests that follow.
    old_umask_ = ::umask(022);
  }
  void TearDown() override { ::umask(old_umask_); }

  std::string path() const { return dir_.file(kStageFileName); }
  StageFile file() const { return StageFile(path(), GetParam()); }
  // Saves with an object that has read nothing before and with no starting marks. The result is
  // not checked here, because several tests expect the save to be refused and judge it by the
  // state of the directory.
  void save(const Entries& all) const {
    const List list(makelist(all));
    StageFile stg = file();
    StartMarks start;
    savefiles(list.get(), stg, start);
  }
  // Uses lstat, so that a link is seen as a link and not as the file behind it.
  struct stat stat() const {
    struct stat st {};
    EXPECT_EQ(::lstat(path().c_str(), &st), 0);
    return st;
  }

  test::TempDir dir_;
  // Built from dir_, so it has to be declared after it. It is also destroyed first, while the
  // directory still exists.
  test::AsOrdinaryUser user_{dir_};
  mode_t old_umask_ = 0;
};

TEST_P(StageFileOnDisk, ReadsBackWhatItSaved) {
  save(kThreeLevels);
  StageFile stg = file();
  const List back(loadstagefile(stg));
  EXPECT_EQ(entries(back.get()), kThreeLevels);
  // The mark file is the only name left, so no staging file outlives a save.
  EXPECT_EQ(dir_.names(), std::vector<std::string>{kStageFileName});
}

TEST_P(StageFileOnDisk, ReplacesTheOldFileAsAWhole) {
  // The old content is far longer than the new, so any of it left at the end would show.
  ASSERT_TRUE(dir_.write(kStageFileName, std::string(4000, 'x')));
  const ino_t before = stat().st_ino;
  save(kThreeLevels);
  // The literals are split because a hex escape takes every hex digit that follows: "\x01A" would
  // be read as one character. The s suffix keeps the zero byte in the middle, where a plain C
  // string would end.
  EXPECT_EQ(dir_.read(kStageFileName),
            "\x01"
            "A.DAT\r\n"
            "\x00"
            "B.DAT\r\n"
            "\x01"
            "C.DAT\r\n!"s);
  // The old file still exists while its replacement is made, so the two cannot share an inode
  // number.
  EXPECT_NE(stat().st_ino, before) << "rewritten in place, not replaced";
  EXPECT_EQ(dir_.names(), std::vector<std::string>{kStageFileName});
}

// A save that would write the bytes the file holds leaves it as it is: the
// same inode and times, whatever its mode.
TEST_P(StageFileOnDisk, UnchangedMarksLeaveTheFileUntouched) {
  const std::string bytes = test::savedbytes(List(makelist(kThreeLevels)).get());
  // Mode 0444 shows that the comparison comes before the refusal: a save with different bytes
  // would be turned down, yet one with nothing to write answers 0.
  for (const mode_t mode : {0644, 0444}) {
    ::unlink(path().c_str());
    ASSERT_TRUE(dir_.write(kStageFileName, bytes, mode));
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path().c_str(), times, 0), 0);
    // Taken after utimensat, which itself moves the change time.
    const struct stat before = stat();
    const List list(makelist(kThreeLevels));
    StageFile stg = file();
    StartMarks start;
    EXPECT_EQ(savefiles(list.get(), stg, start).failure.error, 0);
    const struct stat after = stat();
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    // The change time cannot be set by a program, so it would give away even a chmod or a rewrite
    // that put the modification time back.
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(dir_.names(), std::vector<std::string>{kStageFileName});
  }
}

// A plain save of a file that names just the levels, as the load found it:
// nothing waits for another run's lock, and the file keeps its inode and
// times.
TEST_P(StageFileOnDisk, NothingToWriteWaitsForNoLock) {
  const std::string bytes = test::savedbytes(List(makelist(kThreeLevels)).get());
  ASSERT_TRUE(dir_.write(kStageFileName, bytes));
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path().c_str(), times, 0), 0);
  const struct stat before = stat();
  const int held = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock belongs to the open file, not to the process, so a save that opened the directory
  // itself and asked for this lock would have to wait, even within this one process.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ListedDirectory levels({"A.DAT", "B.DAT", "C.DAT"});
  StageFile stg = file();
  LevelScan loaded = getlevels(levels, stg);
  LevelList& bl = loaded.levels;
  ASSERT_EQ(loaded.levels.size(), 3);
  const auto start = std::chrono::steady_clock::now();
  // The starting marks come from the load here, which lets the save see that nothing has changed
  // since.
  EXPECT_EQ(savefiles(bl, stg, loaded.start).failure.error, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds{500});
  ::close(held);
  const struct stat after = stat();
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

TEST_P(StageFileOnDisk, NewFileGetsTheUmask) {
  // The file is removed each time, because an existing one would pass on its own mode. Masks 022,
  // 077 and 002 give 0644, 0600 and 0664.
  for (const mode_t mask : {022, 077, 002}) {
    ::unlink(path().c_str());
    ::umask(mask);
    save(kThreeLevels);
    EXPECT_EQ(stat().st_mode & 07777, 0666 & ~mask) << "umask " << std::oct << mask;
  }
}

TEST_P(StageFileOnDisk, KeepsThePermissionBits) {
  // The umask is 022 here, so 0666 survives only if the mode is carried over explicitly; a new
  // file left to the umask would come out as 0644.
  for (const mode_t mode : {0600, 0640, 0604, 0666, 0700}) {
    ASSERT_TRUE(dir_.write(kStageFileName, kTwoLevels, mode));
    save(kThreeLevels);
    EXPECT_EQ(stat().st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(dir_.read(kStageFileName), test::savedbytes(List(makelist(kThreeLevels)).get()));
  }
}

TEST_P(StageFileOnDisk, ReadOnlyFileKeepsItsContent) {
  // The directory is still writable, so replacing the file by rename would succeed. The save has
  // to look at the file's own mode to leave it alone.
  ASSERT_TRUE(dir_.write(kStageFileName, kTwoLevels, 0444));
  const struct stat before = stat();
  save(kThreeLevels);
  EXPECT_EQ(dir_.read(kStageFileName), kTwoLevels);
  EXPECT_EQ(stat().st_ino, before.st_ino);
  EXPECT_EQ(stat().st_mode, before.st_mode);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{kStageFileName});
}

TEST_P(StageFileOnDisk, ReadOnlyDirectoryWithWritableFileRewritesInPlace) {
  // The new content is shorter: three lines of eight bytes and the '!' make 25, against 100
  // before. An in-place rewrite therefore also has to cut the file to length.
  ASSERT_TRUE(dir_.write(kStageFileName, std::string(100, 'x'), 0640));
  const ino_t before = stat().st_ino;
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  save(kThreeLevels);
  EXPECT_EQ(dir_.read(kStageFileName), test::savedbytes(List(makelist(kThreeLevels)).get()));
  EXPECT_EQ(stat().st_ino, before);
  EXPECT_EQ(stat().st_mode & 07777, 0640);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{kStageFileName});
}

// Neither way of saving is open here: a staging file cannot be made, and there is no file to
// rewrite in place.
TEST_P(StageFileOnDisk, ReadOnlyDirectoryWithoutFileCreatesNothing) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  save(kThreeLevels);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{});
}

TEST_P(StageFileOnDisk, NoLevelFileLeavesTheFileUntouched) {
  ASSERT_TRUE(dir_.write(kStageFileName, kTwoLevels + "\x01"
                                                      "OLD.DAT\r\n"));
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path().c_str(), times, 0), 0);
  const struct stat before = stat();
  StageFile stg = file();
  StartMarks start;
  // An empty list means that no level file was found, not that every mark is to go. Writing it out
  // would erase the marks of all levels.
  savefiles(LevelList{}, stg, start);
  const struct stat after = stat();
  EXPECT_EQ(dir_.read(kStageFileName), kTwoLevels +
                                           "\x01"
                                           "OLD.DAT\r\n");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{kStageFileName});
}

TEST_P(StageFileOnDisk, NoLevelFileCreatesNoFile) {
  StageFile stg = file();
  StartMarks start;
  savefiles(LevelList{}, stg, start);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{});
}

// A full disk, as the file size limit makes one: the write fails midway.
TEST_P(StageFileOnDisk, FailedWriteLeavesTheOldFileWhole) {
  ASSERT_TRUE(dir_.write(kStageFileName, kTwoLevels, 0640));
  Entries many;
  for (int i = 0; i < 100; ++i) {
    many.emplace_back("L" + std::to_string(i) + ".DAT", 1);
  }
  {
    // The hundred lines need 990 bytes, ten of nine bytes and ninety of ten, so a limit of 64
    // stops the write partway. The old file has to stay whole because the new bytes go elsewhere
    // first.
    const test::FileSizeLimit limit(64);
    ASSERT_TRUE(limit.ok());
    save(many);
  }

  EXPECT_EQ(dir_.read(kStageFileName), kTwoLevels);
  EXPECT_EQ(stat().st_mode & 07777, 0640);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{kStageFileName});
}

// A link is read through, but a save never writes through it: the link is
// replaced by a file of its own, so the marks are kept and nothing elsewhere
// is touched.
TEST_P(StageFileOnDisk, LinkIsReadThroughAndReplacedBySaving) {
  ASSERT_TRUE(dir_.write("target", kTwoLevels));
  ASSERT_EQ(::symlink("target", path().c_str()), 0);
  StageFile stg = file();
  const List read(loadstagefile(stg));
  EXPECT_EQ(entries(read.get()), (Entries{{"A.DAT", 1}, {"B.DAT", 0}})) << "a link is read";
  save(kThreeLevels);
  EXPECT_EQ(dir_.read("target"), kTwoLevels);
  EXPECT_TRUE(S_ISREG(stat().st_mode));
  EXPECT_EQ(dir_.read(kStageFileName), test::savedbytes(List(makelist(kThreeLevels)).get()));
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{kStageFileName, "target"}));
}

TEST_P(StageFileOnDisk, DanglingLinkIsReplacedByTheMarks) {
  ASSERT_EQ(::symlink("nowhere", path().c_str()), 0);
  save(kThreeLevels);
  EXPECT_TRUE(S_ISREG(stat().st_mode));
  EXPECT_EQ(dir_.read(kStageFileName), test::savedbytes(List(makelist(kThreeLevels)).get()));
  // No file called "nowhere" has appeared, so the save did not create the link's target.
  EXPECT_EQ(dir_.names(), std::vector<std::string>{kStageFileName});
}

// Neither reading nor saving may block on a fifo or act on anything but a
// regular file.
TEST_P(StageFileOnDisk, OtherFileKindsAreLeftAlone) {
  for (const char* kind : {"directory", "fifo", "socket"}) {
    SCOPED_TRACE(kind);
    const std::string p = path();
    int made = -1;
    int sock = -1;
    if (std::string(kind) == "directory") {
      made = ::mkdir(p.c_str(), 0755);
    } else if (std::string(kind) == "fifo") {
      // Opening a fifo for reading normally waits until a writer comes, so a reader that did not
      // guard against this would hang the test here.
      made = ::mkfifo(p.c_str(), 0644);
    } else {
      sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      // The path field of a socket address is a small fixed array. Asking for less than its size
      // leaves room for the final zero, which the initialised address already holds.
      ASSERT_LT(p.size(), sizeof addr.sun_path);
      p.copy(addr.sun_path, p.size());
      // Binding is what creates the socket file under this name.
      made = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ASSERT_EQ(made, 0);
    const mode_t type = stat().st_mode & S_IFMT;
    StageFile stg = file();
    EXPECT_EQ(stg.read().bytes, std::nullopt);
    save(kThreeLevels);
    EXPECT_EQ(stat().st_mode & S_IFMT, type);
    EXPECT_EQ(dir_.names(), std::vector<std::string>{kStageFileName});
    // Only the socket case has a descriptor to close. Of the two removals after it, rmdir serves
    // the directory and unlink the other kinds; the one that does not fit simply fails.
    if (sock >= 0) {
      ::close(sock);
    }
    ::rmdir(p.c_str());
    ::unlink(p.c_str());
  }
}

TEST_P(StageFileOnDisk, MissingFileReadsAsNone) {
  StageFile stg = file();
  EXPECT_EQ(stg.read().bytes, std::nullopt);
  EXPECT_TRUE(loadstagefile(stg).empty());
}

TEST_P(StageFileOnDisk, ReadingStopsAtTheLimit) {
  std::string big =
      "\x01"
      "A.DAT\r\n";
  // Padding to exactly the limit puts the mark byte of B.DAT at the first offset that is not read,
  // while the line of A.DAT lies wholly before it.
  big.resize(kStageFileMax, ' ');
  big +=
      "\x01"
      "B.DAT\r\n!";
  ASSERT_TRUE(dir_.write(kStageFileName, big));
  StageFile stg = file();
  const List read(loadstagefile(stg));
  EXPECT_EQ(entries(read.get()), (Entries{{"A.DAT", 1}}));
}

// A file this user may write but not read, and one past the read limit, are
// never written back: the marks after the limit, or all of them, would go.
TEST_P(StageFileOnDisk, FileNotReadInFullIsNeverWrittenBack) {
  // Drops the closing '!', so that nothing ends the list before the line placed after the limit.
  std::string big = kTwoLevels.substr(0, kTwoLevels.size() - 1);
  big.resize(kStageFileMax, ' ');
  big +=
      "\x01"
      "C.DAT\r\n!";
  const struct Case {
    const char* what;
    std::string bytes;
    mode_t mode;
    int error;
  } cases[] = {
      {"write permission only", kTwoLevels, 0200, EACCES},
      {"past the read limit", big, 0644, EFBIG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(dir_.write(kStageFileName, c.bytes, c.mode));
    StageFile stg = file();
    ListedDirectory levels({"A.DAT", "B.DAT", "C.DAT"});
    LevelScan loaded = getlevels(levels, stg);
    LevelList& bl = loaded.levels;
    EXPECT_EQ(stg.read().failure.error, c.error);
    // Levels are numbered from 1, so C.DAT is set to unmarked and B.DAT to marked. B.DAT was not
    // marked when loaded in either case, so there is a change to save, and the refusal cannot be
    // put down to having nothing to write.
    numtolevel(3, bl)->onrand = 0;
    numtolevel(2, bl)->onrand = 1;
    const SaveResult saved = savefiles(bl, stg, loaded.start);
    EXPECT_TRUE(saved.changed);
    EXPECT_EQ(saved.failure.error, c.error);
    ::chmod(path().c_str(), 0644);
    // The chmod before this lets the test read a file that had write permission only.
    EXPECT_EQ(dir_.read(kStageFileName), c.bytes);
  }
}

// Where the directory cannot take a staging file, a file with the same names
// in the same order gets only its changed marks written; a file with another
// name too is left alone rather than changed through its other name.
TEST_P(StageFileOnDisk, InPlaceWritesOnlyTheChangedMarksAndNeverThroughALink) {
  const std::string before = lines(kThreeLevels);
  ASSERT_TRUE(dir_.write(kStageFileName, before, 0644));
  const ino_t ino = stat().st_ino;
  // With the directory closed no staging file can be made, which leaves writing in place as the
  // only way.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  {
    StageFile stg = file();
    ListedDirectory levels({"A.DAT", "B.DAT", "C.DAT"});
    LevelScan loaded = getlevels(levels, stg);
    LevelList& bl = loaded.levels;
    numtolevel(1, bl)->onrand = 0;
    numtolevel(2, bl)->onrand = 1;
    EXPECT_EQ(savefiles(bl, stg, loaded.start).failure.error, 0);
  }
  EXPECT_EQ(stat().st_ino, ino);
  EXPECT_EQ(dir_.read(kStageFileName), lines({{"A.DAT", 0}, {"B.DAT", 1}, {"C.DAT", 1}}));

  ::chmod(dir_.path().c_str(), 0755);
  // A second name can only be added while the directory is writable, hence the mode is opened
  // before this and closed again after it. The file then has two links, and that is what EMLINK
  // reports.
  ASSERT_EQ(::link(path().c_str(), dir_.file("other").c_str()), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  const std::string linked = *dir_.read(kStageFileName);
  // Both forms of an in-place save are tried: changing single marks when the names agree, and
  // writing other lines when they do not. Neither may touch a file that has another name.
  for (const bool samenames : {true, false}) {
    SCOPED_TRACE(samenames ? "the same names" : "another level");
    StageFile stg = file();
    ListedDirectory levels(samenames ? std::vector<std::string>{"A.DAT", "B.DAT", "C.DAT"}
                                     : std::vector<std::string>{"A.DAT", "D.DAT"});
    LevelScan loaded = getlevels(levels, stg);
    LevelList& bl = loaded.levels;
    // A.DAT was unmarked by the first part, so marking it is a real change in both rounds.
    bl[1].onrand = 1;
    EXPECT_EQ(savefiles(bl, stg, loaded.start).failure.error, EMLINK);
    EXPECT_EQ(dir_.read("other"), linked);
    EXPECT_EQ(dir_.read(kStageFileName), linked);
  }
}

// Only the marks are written there, also of a file that a save makes again
// rather than holds: a name changed behind the file's stamp stays as it is.
TEST_P(StageFileOnDisk, InPlaceWritesOnlyTheMarksOfAFileMadeAgain) {
  ASSERT_TRUE(dir_.write(kStageFileName, lines(kThreeLevels), 0644));
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  StageFile stg = file();
  ListedDirectory levels({"A.DAT", "B.DAT", "C.DAT"});
  LevelScan loaded = getlevels(levels, stg);
  // The test relies on the start marks accounting for the whole file, which is what lets a save
  // make the content again without holding it.
  ASSERT_TRUE(loaded.start.whole());
  // Taken before the file is altered, since its times are put back from here.
  const struct stat was = stat();
  const std::string renamed = lines({{"A.DAT", 1}, {"X.DAT", 0}, {"C.DAT", 1}});
  {
    const int fd = ::open(path().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, renamed.data(), renamed.size(), 0),
              static_cast<ssize_t>(renamed.size()));
    // The old times are restored after the write. As the size and inode are also the same, these
    // give no sign that B.DAT has become X.DAT.
    const timespec times[2] = {was.st_atim, was.st_mtim};
    EXPECT_EQ(::futimens(fd, times), 0);
    ::close(fd);
  }
  ASSERT_EQ(renamed.size(), static_cast<size_t>(was.st_size));
  numtolevel(2, loaded.levels)->onrand = 1;
  EXPECT_EQ(savefiles(loaded.levels, stg, loaded.start).failure.error, 0);
  // Each line takes eight bytes, so the mark of the second level is the byte at offset 8. Only
  // that byte changes; writing the whole content again would have brought the name B.DAT back.
  EXPECT_EQ(dir_.read(kStageFileName), lines({{"A.DAT", 1}, {"X.DAT", 1}, {"C.DAT", 1}}));
  ::chmod(dir_.path().c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Staging, StageFileOnDisk,
                         ::testing::Values(Staging::unnamed, Staging::named), [](const auto& p) {
                           return p.param == Staging::unnamed ? "Unnamed" : "Named";
                         });

using test::TempDir;

// Who may replace the stage mark file, as the save really does it. Each case
// is set up as root and asked as the user who runs.
TEST(CanReplace, FollowsWhatTheSaveWillDo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up files of other users";
  constexpr uid_t kRoot = 0;
  constexpr uid_t kMe = test::AsOrdinaryUser::kNobody;  // the user who runs
  constexpr uid_t kOther = 1;                           // daemon
  constexpr mode_t kNone = 0;                           // no stage mark file
  // In a sticky directory a file can be replaced only by its owner, the directory's owner or root,
  // but one open to all can still be rewritten in place. The same holds for mode 0555: root gets
  // yes for an existing file and no for a new one. Mode 0444 means no for everyone. A filemode of
  // kNone makes no file, so the fileowner beside it is not used.
  const struct {
    const char* what;
    mode_t dirmode;
    uid_t dirowner;
    mode_t filemode;
    uid_t fileowner;
    uid_t runs;
    bool can;
  } cases[] = {
      {"sticky, another user's file", 01777, kRoot, 0644, kOther, kMe, false},
      {"sticky, another user's file open to all", 01777, kRoot, 0666, kOther, kMe, true},
      {"sticky, this user's file", 01777, kRoot, 0644, kMe, kMe, true},
      {"sticky, this user's directory", 01777, kMe, 0644, kOther, kMe, true},
      {"sticky, no file yet", 01777, kRoot, kNone, kRoot, kMe, true},
      {"sticky, root", 01777, kOther, 0644, kOther, kRoot, true},
      {"0555 as root, no file", 0555, kRoot, kNone, kRoot, kRoot, false},
      {"0555 as root, rewritten in place", 0555, kRoot, 0644, kRoot, kRoot, true},
      {"0555 as another user", 0555, kRoot, 0644, kRoot, kMe, false},
      {"0555 as another user, no file", 0555, kRoot, kNone, kRoot, kMe, false},
      {"0755 as the owner", 0755, kMe, 0644, kMe, kMe, true},
      {"0755 as the owner, no file", 0755, kMe, kNone, kMe, kMe, true},
      {"0755 as another user", 0755, kOther, 0644, kOther, kMe, false},
      {"kept as it is, as the owner", 0755, kMe, 0444, kMe, kMe, false},
      {"kept as it is, as root", 0755, kRoot, 0444, kRoot, kRoot, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir top;
    ASSERT_TRUE(top.ok());
    // The user who runs has to be able to pass through this directory to reach the one under test.
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    const std::string dir = top.file("game");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string file = dir + "/" + kStageFileName;
    if (c.filemode != kNone) {
      ASSERT_TRUE(top.write(std::string("game/") + kStageFileName, "!", c.filemode));
      ASSERT_EQ(::chown(file.c_str(), c.fileowner, c.fileowner), 0);
    }
    // The directory's owner and mode are set last, after the file has been put into it.
    ASSERT_EQ(::chown(dir.c_str(), c.dirowner, c.dirowner), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.dirmode), 0);
    // The group is changed first, since the right to change it goes with the user id. On the way
    // back the user id returns first for the same reason. Only the effective ids change, so
    // canreplace has to answer by them and not by the real ids, which stay root's.
    ASSERT_EQ(::setegid(c.runs), 0);
    ASSERT_EQ(::seteuid(c.runs), 0);
    // The answer is kept in a variable and compared after root's ids are back, so a wrong answer
    // cannot end the round under the other user.
    const bool can = canreplace(file);
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_EQ(::setegid(0), 0);
    EXPECT_EQ(can, c.can);
  }
}

// A read-only mount refuses everyone, root too: asked in a mount namespace
// of its own, so that nothing is left mounted whatever happens.
TEST(CanReplace, NotOnAReadOnlyMount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.file(kStageFileName);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves by _exit on every path, so it does not run the exit handlers or flush the
  // output buffers it shares in copy with the test program.
  if (child == 0) {
    // Mounts are made private before the tmpfs is added, or it could spread back to the parent's
    // namespace. Exit status 2 stands for a machine that does not allow this set-up, 1 for a wrong
    // answer and 0 for the right ones.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0) {
      ::_exit(2);
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    // The file has to be closed before the remount, because a file system with a file open for
    // writing cannot be made read-only. Asking once while it is writable shows that the later
    // refusal comes from the mount alone.
    const bool before = fd >= 0 && ::write(fd, "!", 1) == 1 && ::close(fd) == 0 && canreplace(file);
    if (::mount(nullptr, dir.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      ::_exit(2);
    }
    ::_exit(before && !canreplace(file) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // A set-up that was refused is a skip and not a failure, so it is told apart before the status
  // is compared with 0.
  if (WEXITSTATUS(status) == 2) {
    GTEST_SKIP() << "this machine lets no tmpfs be mounted and remounted read-only here";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "writable before the remount, not after";
}

}  // namespace
}  // namespace kvstage
