/*
 * Checks the parsing of options, the content and layout of the help, the version line, and the
 * report of a failed write. The option tests are tables whose rows go through parse, which puts a
 * program name in front as a real command line has. The output test uses a device that refuses all
 * data and a stream in memory that catches the message.
 */
#include "selector/arguments.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kvstage {
namespace {

// Takes the vector by value, so the program name goes into a copy and the caller's row stays as it
// is. No null pointer is added after the last argument: parsearguments reads only the entries
// below argc.
Arguments parse(std::vector<const char*> args) {
  args.insert(args.begin(), "kvstage");
  return parsearguments(static_cast<int>(args.size()), args.data());
}

TEST(ArgumentsTest, OptionsAreFoundAnywhereAndEverythingElseIsIgnored) {
  struct Case {
    std::vector<const char*> args;
    bool help, version, nomouse;
  };
  // Besides each spelling alone, the rows hold near misses: another letter case, a value attached
  // with "=", two short options run together, a bare word and an empty argument. All of these must
  // leave every flag false.
  const Case cases[] = {
      {{}, false, false, false},
      {{"--help"}, true, false, false},
      {{"-h"}, true, false, false},
      {{"--version"}, false, true, false},
      {{"-V"}, false, true, false},
      {{"--no-mouse"}, false, false, true},
      {{"level.dat", "-x", "--verbose", "-v", "--HELP", "help", ""}, false, false, false},
      {{"junk", "--version"}, false, true, false},
      {{"--help", "--version"}, true, false, false},
      {{"-V", "-h"}, false, true, false},
      {{"--no-mouse", "-h"}, true, false, true},
      {{"--help=yes", "--no-mouse=1", "-hV"}, false, false, false},
  };
  for (const Case& c : cases) {
    std::string line;
    // Each argument is put in quotes, so that a failure message shows even an empty one.
    for (const char* a : c.args) line += std::string(" '") + a + "'";
    const Arguments got = parse(c.args);
    EXPECT_EQ(got.help, c.help) << line;
    EXPECT_EQ(got.version, c.version) << line;
    EXPECT_EQ(got.nomouse, c.nomouse) << line;
  }
}

TEST(ArgumentsTest, ReturnIsLongOrShort) {
  const struct {
    std::vector<const char*> args;
    bool returntogrid;
  } cases[] = {
      {{}, false},
      {{"--return"}, true},
      {{"-r"}, true},
      {{"--no-mouse", "-r"}, true},
      {{"--return=1", "-R", "return"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.args).returntogrid, c.returntogrid);
}

// Some needles carry punctuation or blanks to pin down the place meant: "-h," is found in the
// option list, and "  /  " is the key, not a slash within a path.
TEST(ArgumentsTest, TheHelpNamesEveryOptionKeyFileAndStatus) {
  const std::string& help = helptext();
  for (const char* needed : {"--help",
                             "-h,",
                             "--version",
                             "-V,",
                             "--no-mouse",
                             "--return",
                             "-r,",
                             "dosbox.conf",
                             "dosbox.log",
                             "Esc",
                             "Enter",
                             "Up, Down",
                             "Left, Right",
                             "PgUp, PgDn",
                             "Home, End",
                             "Backspace, Delete",
                             "  /  ",
                             "Ctrl-L",
                             "Ctrl-C",
                             "Ctrl-Z",
                             "fg",
                             "mouse",
                             "*.dat",
                             "kvstage.stg",
                             "XDG_STATE_HOME",
                             "krivolan.exe",
                             "KVSTAGE_DOSBOX",
                             "147",
                             "128+n",
                             "126",
                             "127",
                             "game's own status"}) {
    EXPECT_NE(help.find(needed), std::string::npos) << needed;
  }
  // start is where the current line begins and end is its \n, so end - start is the length without
  // the line end.
  size_t start = 0;
  for (size_t end = help.find('\n'); end != std::string::npos; end = help.find('\n', start)) {
    EXPECT_LE(end - start, 80U) << help.substr(start, end - start);
    start = end + 1;
  }
  // After the last \n, start is one past it, which equals the size only if nothing follows: "ab\n"
  // gives 3 and 3, "ab\ncd" gives 3 and 5.
  EXPECT_EQ(start, help.size()) << "the text ends with a line end";
}

TEST(ArgumentsTest, TheVersionIsTheBuildsOwn) {
  EXPECT_EQ(versiontext(), std::string("kvstage ") + KVSTAGE_VERSION + "\n");
  EXPECT_NE(std::string(KVSTAGE_VERSION), "");
}

// Linux's /dev/full opens normally but fails each write with ENOSPC. The version line is short
// enough to wait in the stream's buffer, so the failure comes out at the flush in printtext.
TEST(ArgumentsTest, AnOutputThatCannotTakeTheTextSaysSo) {
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  char* errbuf = nullptr;
  size_t errsize = 0;
  FILE* err = open_memstream(&errbuf, &errsize);
  EXPECT_EQ(printtext(versiontext(), full, err), 1);
  // The buffer and size of open_memstream are only up to date after a flush or close, so err is
  // closed before they are read. The buffer then belongs to the test, which frees it.
  std::fclose(err);
  std::fclose(full);
  EXPECT_EQ(std::string(errbuf, errsize),
            "kvstage: cannot write to standard output: No space left on device\n");
  std::free(errbuf);
}

}  // namespace
}  // namespace kvstage
