// What kvstage keeps for a player outside the game directory, in the state
// directory: the last level played, preselected on the next start, and the
// marks of a game directory the player cannot write.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"

namespace kvstage::e2e {
namespace {

namespace fs = std::filesystem;

// The files of a directory whose names end in suffix.
std::vector<fs::path> fileswith(const std::string& dir, const std::string& suffix) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().string().ends_with(suffix)) found.push_back(e.path());
  }
  return found;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The selector in dir with the state directory under state.
Options withstate(const GameDir& dir, const GameDir& state) {
  Options o = selector(dir);
  o.env = {{"XDG_STATE_HOME", state.path()}};
  return o;
}

// The screen shows level num selected: the field, and its entry highlighted.
bool waitselected(Session& s, const Layout& l, int num, const std::string& name) {
  const int k = (num - 1) % l.capacity;
  return s.waitfor([&] {
    return field(s, l) == fieldfor(num) && s.text(l.column(k), l.row(k), 18) == entry(num, name) &&
           s.cell(l.column(k) + 4, l.row(k)).fgindex == kLightGreen &&
           s.row(l.height) == kLastHelpLine;
  });
}

TEST(LastPlayed, IsSelectedOnTheNextStartUntilAnotherIsPlayed) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(300, "LVL"));
  GameDir state({});
  placegame(dir);
  const std::vector<std::string> order = dir.order();
  const int num =
      static_cast<int>(std::find(order.begin(), order.end(), "LVL137.DAT") - order.begin()) + 1;
  {
    Session s(withstate(dir, state));
    ASSERT_TRUE(waitready(s, l)) << s.screendump();
    s.send("/lvl137");
    ASSERT_TRUE(waitfind(s, "lvl137")) << s.screendump();
    s.send(keys::enter);
    const auto status = s.waitexit();
    ASSERT_TRUE(status.has_value()) << s.screendump();
    EXPECT_EQ(status->code, 0) << s.stderrtext();
    EXPECT_EQ(s.stderrtext(), "");
  }
  const auto kept = fileswith(state.path() + "/kvstage", ".last");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(contents(kept[0]), "LVL137.DAT\n");
  EXPECT_FALSE(fs::exists(dir.path() + "/.local")) << "kept in the game directory";
  for (int run = 0; run < 2; ++run) {
    // Esc leaves the level kept as it was, whatever was selected.
    Session s(withstate(dir, state));
    ASSERT_TRUE(waitselected(s, l, num, "LVL137.DAT")) << s.screendump();
    const int first = (num - 1) / l.capacity * l.capacity + 1;
    const std::string pageline = "Levels " + std::to_string(first) + "-" +
                                 std::to_string(std::min(first + l.capacity - 1, 300)) + " of 300";
    EXPECT_EQ(s.text(50, 3, static_cast<int>(pageline.size())), pageline) << "its page is shown";
    s.send(keys::down);
    ASSERT_TRUE(waitfield(s, l, num + 1)) << s.screendump();
    leavewithesc(s);
  }
  Session s(withstate(dir, state));
  ASSERT_TRUE(waitselected(s, l, num, "LVL137.DAT")) << s.screendump();
  s.send(keys::enter);  // at once: the same level again
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(gamearguments(dir), (std::vector<std::string>{"-dat", "LVL137.DAT"}));
}

TEST(LastPlayed, AStateDirectoryThatCannotBeMadeIsSaidAndTheGameStarts) {
  const Layout l(50);
  GameDir dir(GameDir::numbered(3));
  GameDir state({});
  state.add("file");
  placegame(dir);
  dir.add("standin.status", "42");
  Options o = selector(dir);
  o.env = {{"XDG_STATE_HOME", state.path() + "/file"}};
  Session s(o);
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  s.send("2");
  ASSERT_TRUE(waitfield(s, l, 2));
  s.send(keys::enter);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 42) << "the game's own status";
  EXPECT_EQ(gamearguments(dir), (std::vector<std::string>{"-dat", dir.order()[1]}));
  EXPECT_EQ(s.stderrtext(), "kvstage: the last level played could not be kept in " + state.path() +
                                "/file/kvstage: Not a directory\n");
}

// A game installed by root in a directory its players cannot write: the
// marks of a player go to the state directory and come back next time.
TEST(StateCopy, KeepsTheMarksOfAGameDirectoryThePlayerCannotWrite) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root, a user nobody and setpriv";
  }
  const Layout l(50);
  GameDir dir(GameDir::numbered(3));
  GameDir state({});
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // root's, readable by everyone
  ASSERT_EQ(chown(state.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  Options o = withstate(dir, state);
  o.program = "/usr/bin/setpriv";
  o.args = {"--reuid=" + std::to_string(nobody->pw_uid),
            "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", KVSTAGE_BINARY};
  {
    Session s(o);
    ASSERT_TRUE(waitready(s, l)) << s.stderrtext() << s.screendump();
    marklevel2(s);
    leavewithesc(s);
    EXPECT_EQ(s.stderrtext(), "") << "no word of lost marks";
  }
  EXPECT_FALSE(fs::exists(dir.path() + "/kvstage.stg"));
  const auto copies = fileswith(state.path() + "/kvstage", ".stg");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(contents(copies[0]), marksoftworun(dir)) << "the bytes kvstage.stg would hold";
  Session s(o);
  ASSERT_TRUE(waitready(s, l)) << s.screendump();
  EXPECT_EQ(s.text(18, 5, 1), "R") << "level 2's mark came back\n" << s.screendump();
  leavewithesc(s);
  EXPECT_EQ(s.stderrtext(), "");
}

// Marks kept aside come back wherever they were kept: in a sticky shared
// directory whose kvstage.stg another user owns, and for root in a directory
// without write bits. A plain Esc in the next run leaves them as they are.
TEST(StateCopy, MarksKeptAsideComeBackAfterAPlainEsc) {
  const auto player = otheruser("nobody");
  const auto owner = otheruser("daemon");
  if (!player || !owner) GTEST_SKIP() << "needs root, the users nobody and daemon, and setpriv";
  const Layout l(50);
  for (const bool sticky : {true, false}) {
    SCOPED_TRACE(sticky ? "sticky, another user's kvstage.stg" : "root in 0555");
    GameDir dir(GameDir::numbered(3));
    GameDir state({});
    Options o = withstate(dir, state);
    std::string shipped;
    if (sticky) {
      for (const auto& name : dir.order()) shipped += std::string(1, '\0') + name + "\r\n";
      shipped += "!";
      dir.add("kvstage.stg", shipped);
      ASSERT_EQ(chown((dir.path() + "/kvstage.stg").c_str(), owner->uid, owner->gid), 0);
      ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
      ASSERT_EQ(chown(state.path().c_str(), player->uid, player->gid), 0);
      o = asuser(*player, o);
    } else {
      ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    }
    {
      Session s(o);
      ASSERT_TRUE(waitready(s, l)) << s.stderrtext() << s.screendump();
      marklevel2(s);
      leavewithesc(s);
      EXPECT_EQ(s.stderrtext(), "") << "no word of lost marks";
    }
    for (int run = 0; run < 2; ++run) {
      Session s(o);
      ASSERT_TRUE(waitready(s, l)) << s.screendump();
      EXPECT_EQ(s.text(18, 5, 1), "R") << "level 2's mark came back in run " << run + 2 << "\n"
                                       << s.screendump();
      leavewithesc(s);  // a plain Esc
      EXPECT_EQ(s.stderrtext(), "");
    }
    const auto copies = fileswith(state.path() + "/kvstage", ".stg");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(contents(copies[0]), marksoftworun(dir));
    if (sticky) {
      EXPECT_EQ(dir.read("kvstage.stg"), shipped) << "the other user's file";
    } else {
      EXPECT_FALSE(fs::exists(dir.path() + "/kvstage.stg"));
    }
  }
}

// A state directory that another user made, or that others may write, is
// not used: nothing is kept there, one line says so once the terminal is
// given back, and the game starts all the same.
TEST(StateDirectory, AnotherUsersOrOneOpenToAllIsNotUsed) {
  const auto player = otheruser("nobody");
  const auto other = otheruser("daemon");
  if (!player || !other) GTEST_SKIP() << "needs root, the users nobody and daemon, and setpriv";
  const Layout l(50);
  for (const bool theirs : {true, false}) {
    SCOPED_TRACE(theirs ? "another user's" : "the player's, 0777");
    GameDir dir(GameDir::numbered(3));
    GameDir state({});
    placegame(dir);
    ASSERT_EQ(chown(dir.path().c_str(), player->uid, player->gid), 0);
    ASSERT_EQ(chmod(state.path().c_str(), 01777), 0);
    const std::string kept = state.path() + "/kvstage";
    ASSERT_EQ(mkdir(kept.c_str(), 0777), 0);
    ASSERT_EQ(chmod(kept.c_str(), 0777), 0);
    const OtherUser& maker = theirs ? *other : *player;
    ASSERT_EQ(chown(kept.c_str(), maker.uid, maker.gid), 0);
    Session s(asuser(*player, withstate(dir, state)));
    ASSERT_TRUE(waitready(s, l)) << s.stderrtext() << s.screendump();
    s.send("2");
    ASSERT_TRUE(waitfield(s, l, 2)) << s.screendump();
    s.send(keys::enter);
    const auto status = s.waitexit();
    ASSERT_TRUE(status.has_value()) << s.screendump();
    EXPECT_EQ(status->code, 0) << s.stderrtext();
    EXPECT_EQ(gamearguments(dir), (std::vector<std::string>{"-dat", dir.order()[1]}));
    EXPECT_EQ(s.stderrtext(), "kvstage: not using " + kept + ": " +
                                  (theirs ? "owned by another user" : "writable by others") + "\n");
    EXPECT_TRUE(fs::is_empty(kept)) << "something was kept there";
  }
}

}  // namespace
}  // namespace kvstage::e2e
