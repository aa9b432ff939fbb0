/*
 * Checks where per-user state is kept and what is kept there. The tests follow the data: two
 * environment values choose a directory, a game's path is turned into one file name inside it, and
 * the last level played is stored under that name. Functions that touch the disk run against real
 * directories in a temporary place and are judged by errno values, modes and file contents. Some
 * ownership cases need root, and skip themselves without it.
 */
#include "catalogue/statedir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "tests/support/catalogue.h"

namespace kvstage {
namespace {

// An absolute first value wins and gets "/kvstage" added. If it is null, empty or relative, the
// second value is used with "/.local/state/kvstage", provided that is absolute too. With neither,
// the result is empty, which StateDirectory answers with ENOENT when asked to make it.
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
  // The 5 is the length of ".last", the suffix put after such a name, so a name may have at most
  // 250 bytes to stay within 255. A leading dot is refused too, as it would hide the file.
  return !name.empty() && name.size() + 5 <= 255 && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name != "." && name != ".." && name[0] != '.';
}

// A slash becomes "-", so a "-" in the path itself has to be escaped: "/a-b" gives "-a%2Db", while
// "/a/b" would give "-a-b". "%" is escaped for the same reason, and "~" because a plain "~" marks
// a shortened name. Bytes outside ASCII are escaped one by one, so a two-byte character takes six.
TEST(EscapedPath, OneValidNameForEachPath) {
  const struct {
    std::string dir;
    std::string name;
  } cases[] = {
      {"/", "-"},
      {"/usr/share/games/krivolan", "-usr-share-games-krivolan"},
      {"/home/p/My Games/Krivolan 2", "-home-p-My%20Games-Krivolan%202"},
      {"/a-b", "-a%2Db"},
      {"/100%", "-100%25"},
      {"/line\nbreak", "-line%0Abreak"},
      {"/tab\there", "-tab%09here"},
      {"/caf\xc3\xa9", "-caf%C3%A9"},
      {"/~p/.games", "-%7Ep-.games"},
      {"/a.b_c+d,e=f@g", "-a.b_c+d,e=f@g"},
      {"/..", "-.."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapedpath(c.dir), c.name) << c.dir;
    EXPECT_TRUE(validname(escapedpath(c.dir))) << c.dir;
  }
}

// Two games sharing a name would overwrite each other's last level. The paths therefore include
// ones that already look escaped: "/a-b" gives "-a%2Db", but "/a%2Db" gives "-a%252Db". Slashes
// are not tidied either, so "/a", "/a/" and "/a//b" each keep their own name.
TEST(EscapedPath, PathsThatDifferOnlyInEscapedCharactersStayApart) {
  const std::string paths[] = {
      "/a/b",   "/a-b", "/a%2Db", "/a%2Fb", "/a b", "/a\nb", "/a%20b", "/a%b",
      "/a%25b", "/a~b", "/a_b",   "/a",     "/a/",  "/a//b", "/a/-b",  "/a-/b",
  };
  std::set<std::string> names;
  for (const auto& p : paths) {
    // insert gives false in second when the name is in the set already, that is, when an earlier
    // path gave the same one.
    EXPECT_TRUE(names.insert(escapedpath(p)).second) << p << " gives " << escapedpath(p);
  }
}

// A name that would grow too long is shortened and carries a "~". Each pair differs in a place
// that plain cutting would lose, so the shortened name must still depend on the whole path.
TEST(EscapedPath, LongPathsGiveShortNamesOfTheirOwn) {
  const std::string component(255, 'x');  // the longest a file system allows
  const std::string escapes(255, ' ');    // three bytes each once escaped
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
      // No escape is cut short: each "%" has its two hex digits.
      const size_t cut = name.find('~');
      ASSERT_NE(cut, std::string::npos) << c.what;
      // Looks at escapes before the "~" only. In "%20~" the "%" is at 0 and the "~" at 3, so 0 + 2
      // <= 3 - 1 just holds; "%2~" would fail. Where there is no "%", find gives npos, which is
      // not below cut, and the loop does not start.
      for (size_t i = name.find('%'); i < cut; i = name.find('%', i + 1)) {
        EXPECT_LE(i + 2, cut - 1) << c.what << ": " << name;
      }
    }
    EXPECT_EQ(escapedpath(c.a), a) << c.what << ": the same name on every run";
  }
  // The slash and 249 plain letters make 250 bytes, and ".last" fills that up to 255. Such a name
  // needs no shortening and so has no "~".
  EXPECT_EQ(escapedpath("/" + std::string(249, 'x')).size(), 250u) << "the longest name kept whole";
  EXPECT_EQ(escapedpath("/" + std::string(249, 'x')).find('~'), std::string::npos);
}

TEST(StateDirectoryMake, MakesTheMissingDirectoriesForThisUserOnly) {
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  // Not even "home" exists yet, so make has four levels to create.
  const StateDirectory dir(tmp.path() + "/home/.local/state/kvstage", "/g");
  EXPECT_EQ(dir.make(), 0);
  for (const char* sub :
       {"/home", "/home/.local", "/home/.local/state", "/home/.local/state/kvstage"}) {
    struct stat st {};
    ASSERT_EQ(::stat((tmp.path() + sub).c_str(), &st), 0) << sub;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << sub;
    // 0077 covers the group's and others' bits, which must be clear on each level made, not just
    // the last.
    EXPECT_EQ(st.st_mode & 0077, 0u) << sub << ": only for this user";
  }
  EXPECT_EQ(dir.make(), 0) << "there already";
  // The file name is the directory, the escaped game path ("/g" gives "-g") and the suffix.
  EXPECT_EQ(dir.file(".last"), tmp.path() + "/home/.local/state/kvstage/-g.last");

  ASSERT_TRUE(tmp.write("file", ""));
  EXPECT_EQ(StateDirectory(tmp.file("file") + "/kvstage", "/g").make(), ENOTDIR);
  // Here the file stands where the directory itself should be. A bare mkdir would say EEXIST, so
  // make has to tell a directory that is there already from something else of that name.
  EXPECT_EQ(StateDirectory(tmp.file("file"), "/g").make(), ENOTDIR);
  EXPECT_EQ(StateDirectory("", "/g").make(), ENOENT);
}

TEST(StateDirectoryMake, AParentThisUserCannotWrite) {
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  // Mode 0555 lacks the write bit, but root is not held back by it. The call to make therefore
  // runs while user is in force, or EACCES would not come.
  ASSERT_EQ(::mkdir(tmp.file("locked").c_str(), 0555), 0);
  const test::AsOrdinaryUser user(tmp);
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(StateDirectory(tmp.file("locked") + "/state/kvstage", "/g").make(), EACCES);
}

// A state directory another user could change is not used: its reason, and
// from then on it is not known. One not there yet is made by this user.
TEST(StateDirectoryOwner, OnlyThisUsersOwnIsUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's directory";
  constexpr uid_t kOther = test::AsOrdinaryUser::kNobody;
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
      // The umask takes bits away from the mode given to mkdir, for instance 0777 to 0755, but not
      // from chmod's.
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    }
    StateDirectory dir(path, "/g");
    EXPECT_EQ(dir.checkowner(), c.why);
    // known must agree with checkowner: an empty reason leaves the directory in use.
    EXPECT_EQ(dir.known(), std::string(c.why).empty());
    if (!c.exists) {
      EXPECT_EQ(dir.make(), 0);
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
  }
  // A link to another user's directory is that directory.
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  ASSERT_EQ(::mkdir(tmp.file("theirs").c_str(), 0700), 0);
  ASSERT_EQ(::chown(tmp.file("theirs").c_str(), kOther, kOther), 0);
  ASSERT_EQ(::symlink(tmp.file("theirs").c_str(), tmp.file("kvstage").c_str()), 0);
  // The link belongs to root, who made it, so this passes only if the owner of the link's target
  // is looked at.
  StateDirectory linked(tmp.file("kvstage"), "/g");
  EXPECT_EQ(linked.checkowner(), "owned by another user");
}

// Made by another user after start-up looked: not used either.
TEST(StateDirectoryOwner, MadeMeanwhileByAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's directory";
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  StateDirectory dir(tmp.file("kvstage"), "/g");
  // Nothing is there yet, so there is nothing to object to. The directory appears after this
  // answer, which is why make must look again and not rely on it.
  EXPECT_EQ(dir.checkowner(), "");
  ASSERT_EQ(::mkdir(tmp.file("kvstage").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(tmp.file("kvstage").c_str(), 0777), 0);
  EXPECT_EQ(dir.make(), EPERM);
  // keep goes through the same check, and must leave no file behind when refused.
  EXPECT_EQ(LastPlayedFile(dir).keep("A.DAT"), EPERM);
  EXPECT_EQ(tmp.read("kvstage/-g.last"), std::nullopt);
}

// The last level is never read through a link, which could name any file.
TEST(LastPlayedFile, ALinkIsNoLastLevel) {
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  // The target holds a well-formed level line, so an empty result from read can come only from the
  // link being refused, not from its contents.
  ASSERT_TRUE(tmp.write("elsewhere", "A.DAT\n"));
  ASSERT_EQ(::symlink(tmp.file("elsewhere").c_str(), tmp.file("-g.last").c_str()), 0);
  const StateDirectory dir(tmp.path(), "/g");
  LastPlayedFile last(dir);
  EXPECT_EQ(last.read(), std::nullopt);
  // keep puts a file of its own in the link's place, after which read works again.
  EXPECT_EQ(last.keep("B.DAT"), 0);
  EXPECT_EQ(last.read(), "B.DAT");
  EXPECT_EQ(tmp.read("elsewhere"), "A.DAT\n") << "written through the link";
}

TEST(LastPlayedFile, KeepsOneNameAndReadsItBack) {
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  // The directory does not exist yet: the first read takes that as nothing kept, and the first
  // keep makes it.
  const StateDirectory dir(tmp.file("state"), "/games/k v");
  LastPlayedFile last(dir);
  EXPECT_EQ(last.read(), std::nullopt) << "nothing kept yet";
  EXPECT_EQ(last.keep("LVL137.DAT"), 0);
  EXPECT_EQ(last.read(), "LVL137.DAT");
  EXPECT_EQ(tmp.read("state/-games-k%20v.last"), "LVL137.DAT\n");
  // A shorter name after a longer one shows that the file is replaced whole, with nothing of
  // "LVL137.DAT" left over.
  EXPECT_EQ(last.keep("A.DAT"), 0);
  EXPECT_EQ(last.read(), "A.DAT");
  EXPECT_EQ(last.where(), tmp.file("state"));
}

// keep ends the name with a line end, so a file without one is not a complete record. "ABCDEFGHI"
// has nine characters before the dot, one more than a DOS name allows. Whatever does not fit reads
// as no level, not as an error.
TEST(LastPlayedFile, WhatNoRunWroteNamesNoLevel) {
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
    ASSERT_TRUE(tmp.write("-g.last", c.bytes));
    EXPECT_EQ(LastPlayedFile(dir).read(), std::nullopt) << c.what;
  }
}

TEST(LastPlayedFile, AStateDirectoryThatCannotBeMadeSaysWhy) {
  test::TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  ASSERT_TRUE(tmp.write("file", ""));
  const StateDirectory dir(tmp.file("file") + "/kvstage", "/g");
  LastPlayedFile last(dir);
  // keep makes the directory first and hands on the errno from that.
  EXPECT_EQ(last.keep("A.DAT"), ENOTDIR);
  const StateDirectory none("", "/g");
  EXPECT_EQ(LastPlayedFile(none).keep("A.DAT"), ENOENT);
  EXPECT_EQ(LastPlayedFile(none).read(), std::nullopt);
}

}  // namespace
}  // namespace kvstage
