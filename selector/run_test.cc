/*
 * Drives runselector from start to exit with a scripted terminal, an in-memory mark store, a fixed
 * file list and a launcher that refuses to start anything. A test queues its keys, clicks, resizes
 * and signals first, because the run consumes them in order until something ends it. Only then
 * does it look at the exit status, the text of both streams, the stored mark bytes and the last
 * screen shown. Expected screen positions follow from the terminal's height: the grid begins on
 * row 4 and the "Selected Level" field stands five rows above the bottom.
 */
#include "selector/run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "screen/console/keys.h"
#include "screen/selectorscreen.h"
#include "selector/gameprogram.h"
#include "tests/support/listeddirectory.h"
#include "tests/support/memorystagestore.h"
#include "tests/support/screentext.h"
#include "tests/support/scriptedterminal.h"

namespace kvstage {
namespace {

// Fails the test on a launch unless one is expected; then records it and
// fails as a missing game does.
class NoLauncher : public Launcher {
 public:
  // A native game is started through replace, so that is the one call here that can be allowed;
  // the emulator and child paths fail the test.
  ProgramKind kindof(const std::string&) override { return ProgramKind::native; }
  Failure replace(const char*, char* const* argv) override {
    if (!expected) {
      ADD_FAILURE() << "nothing may be started";
      return {};
    }
    // argv ends with a null pointer. The strings are copied because the test reads them after the
    // run has returned.
    for (char* const* a = argv; *a != nullptr; ++a) args.emplace_back(*a);
    // A failure with ENOENT at the exec step is what the run turns into exit status 127.
    return Failure{ENOENT, FailStep::exec};
  }
  std::string variable(const char*) const override { return ""; }
  Failure execpath(const char*, char* const*) override {
    ADD_FAILURE() << "no emulator may be started";
    return {ENOENT, FailStep::search};
  }
  ChildEnd runchild(const char*, char* const*, const ChildSetup&) override {
    ADD_FAILURE() << "no child may be started";
    return {};
  }
  void endbysignal(int) override { ADD_FAILURE() << "no signal may end the run"; }
  // False unless a test sets it, so a key sequence that hands off by mistake fails even where the
  // exit status is not looked at.
  bool expected = false;
  std::vector<std::string> args;
};

// A scripted terminal that counts the suspends and repaints asked of it.
class EventTerminal : public ScriptedTerminal {
 public:
  using ScriptedTerminal::ScriptedTerminal;

  // The time comes from the test, so double-click limits are checked without waiting or depending
  // on a real clock.
  void click(int x, int y, int64_t millis) { arrive(MouseClick{x, y, millis}); }
  // The hook runs inside the suspend call, so a test sees what was already done by the moment of
  // the stop, before the run goes on.
  void suspend() override {
    ++suspends;
    if (onsuspend) onsuspend();
  }
  void repaint() override { ++repaints; }
  void show(const TextScreen& screen) override {
    // Counted here, then passed on, because the base class keeps the screen that lastshown gives
    // back.
    ++shows;
    ScriptedTerminal::show(screen);
  }

  int suspends = 0;
  int repaints = 0;
  int shows = 0;
  std::function<void()> onsuspend;
};

// One run of the selector on a listed directory, with its output captured.
struct SelectorRun {
  explicit SelectorRun(std::vector<std::string> files, int rows = 50)
      : term(rows), dir(std::move(files)) {}

  // out: standard output; null for one that keeps what it is given.
  int start(FILE* givenout = nullptr) {
    // With a stream given, outbuf stays null and that stream remains the caller's to close.
    FILE* out = givenout != nullptr ? givenout : open_memstream(&outbuf, &outsize);
    FILE* err = open_memstream(&errbuf, &errsize);
    const Streams streams{con, out, err};
    const Stores stores{dir, stg};
    // A constant clock gives each run the same start time and so the same seed.
    const GameStart game{launcher, [] { return int64_t{1}; }};
    const int status = runselector(streams, stores, game);
    // The buffer and size behind open_memstream are only sure to be current after a flush or
    // close, so both streams are closed before their text is copied.
    if (givenout == nullptr) std::fclose(out);
    std::fclose(err);
    if (outbuf != nullptr) stdoutbytes.assign(outbuf, outsize);
    stderrtext.assign(errbuf, errsize);
    // The memory stream's buffer is malloc'd and left to the caller. With a stream given, outbuf
    // is null, which free ignores.
    std::free(outbuf);
    std::free(errbuf);
    return status;
  }

  void type(const std::string& typed) {
    // The cast to an unsigned byte keeps a character above 0x7F from being sign-extended on its
    // way into a key code.
    for (const char c : typed) term.press(charkey(static_cast<uint8_t>(c)));
  }

  // Declared before con, which is built from it: members are initialised in the order they are
  // declared.
  EventTerminal term;
  Console con{term};
  ListedDirectory dir;
  MemoryStageStore stg;
  NoLauncher launcher;
  std::string stdoutbytes;
  std::string stderrtext;

 private:
  char* outbuf = nullptr;
  size_t outsize = 0;
  char* errbuf = nullptr;
  size_t errsize = 0;
};

TEST(RunTest, EscSavesTheMarksAndSaysGoodbye) {
  SelectorRun run({"A.DAT", "B.DAT", "C.DAT"});
  // R ends the number being typed, so the 3 selects level 3 afresh, while the mark stays on level
  // 2.
  run.type("2r3");  // R marks level 2; 3 makes 23, refused
  run.term.press(kKeyEsc);
  EXPECT_EQ(run.start(), 147);
  EXPECT_EQ(run.stdoutbytes, "Krivolan Stage Selection Aborted.\r\n");
  EXPECT_EQ(run.stderrtext, "");
  // The length is given because the image holds zero bytes, at which a plain literal would end.
  // Each level takes a mark byte, its five-letter name and two line-end bytes, so 3 * 8 and the
  // final '!' make 25.
  EXPECT_EQ(run.stg.bytes(), std::string("\0A.DAT\r\n\1B.DAT\r\n\0C.DAT\r\n!", 25));
  // The terminal must be given back exactly once: a second leave would count 2, a forgotten one
  // would leave entered true.
  EXPECT_EQ(run.term.leaves(), 1);
  EXPECT_FALSE(run.term.entered());
}

TEST(RunTest, TheLastScreenShownIsTheOneTheUserActedOn) {
  SelectorRun run({"A.DAT", "B.DAT"}, 43);
  run.type("2r");
  run.term.press(kKeyEsc);
  run.start();
  ASSERT_TRUE(run.term.lastshown().has_value());
  const TextScreen& screen = *run.term.lastshown();
  EXPECT_EQ(screen.rows(), 43);
  // Level 1 is on row 4, so level 2 is on row 5; the R at the end of the entry is its mark.
  EXPECT_EQ(rowtext(screen, 5).substr(0, 18), "  2        B.DAT R");
  EXPECT_EQ(screen.at(1, 5).colour, 10);
  // 43 rows less 5 puts the field on row 38.
  EXPECT_EQ(rowtext(screen, 38).substr(49, 19), "Selected Level:   2");
}

// A key that changes nothing is not shown again: the rest of a long paste
// on the find line costs no frame.
TEST(RunTest, KeysTheFindTextHasNoRoomForShowNoFrame) {
  SelectorRun run({"A.DAT", "B.DAT"});
  run.type("/abcdefghijklmnopqrstuvwxyzabcd");  // 30 letters, room for 12
  run.term.press(kKeyEsc);                      // closes the line
  run.term.press(kKeyEsc);                      // leaves
  EXPECT_EQ(run.start(), 147);
  // The 18 letters past the twelfth set the selection's still flag and draw nothing, and the Esc
  // that ends the run draws nothing either, so 15 frames remain.
  EXPECT_EQ(run.term.shows, 1 + 1 + 12 + 1) << "the first frame, '/', 12 letters, the first Esc";
  ASSERT_TRUE(run.term.lastshown().has_value());
  EXPECT_EQ(rowtext(*run.term.lastshown(), 3).substr(0, 6), std::string(6, ' '));
}

// With no levels the selection stays 0, so the digit, R and Enter have nothing to act on. Saving
// here would replace the remembered marks with an empty list, hence the demand for no write at
// all.
TEST(RunTest, NoLevelFileLeavesTheStageMarkFileAlone) {
  SelectorRun run({});
  run.stg.replace(std::string("\1OLD.DAT\r\n!"));
  run.type("1r?");
  run.term.press(kKeyEnter);
  run.term.press(kKeyEsc);
  EXPECT_EQ(run.start(), 147);
  EXPECT_EQ(run.stg.writes(), 0);
  EXPECT_EQ(run.stg.bytes(), std::string("\1OLD.DAT\r\n!"));
}

TEST(RunTest, RememberedMarksShowAtStart) {
  SelectorRun run({"LEVEL1.DAT", "LEVEL2.DAT"});
  // The remembered name is in lower case and the listed one in upper case: they must match
  // whatever the case.
  run.stg.replace(std::string("\1level2.dat\r\n!"));
  run.term.press(kKeyEsc);
  run.start();
  EXPECT_EQ(rowtext(*run.term.lastshown(), 5).substr(0, 18), "  2   LEVEL2.DAT R");
  // Two entries of 1 + 10 + 2 bytes and the final '!' make 27.
  EXPECT_EQ(run.stg.bytes(), std::string("\0LEVEL1.DAT\r\n\1LEVEL2.DAT\r\n!", 27))
      << "the save writes the level's own name";
}

TEST(RunTest, StopSignalsSaveTheMarksAndEndWith128PlusTheSignal) {
  // Each signal gets a fresh run, as a run's queue, store and streams belong to that one run.
  // SIGTERM, for instance, is 15 on Linux, so it must give 143.
  for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SelectorRun run({"A.DAT"});
    run.type("1r");
    run.term.stopwith(sig);
    EXPECT_EQ(run.start(), 128 + sig);
    EXPECT_EQ(run.stdoutbytes, "") << "no closing line";
    EXPECT_EQ(run.stg.bytes(), std::string("\1A.DAT\r\n!"));
    EXPECT_EQ(run.term.leaves(), 1);
  }
}

// A stream that notes, for each write, whether the terminal was still taken.
class WhileTaken {
 public:
  explicit WhileTaken(const ScriptedTerminal& term) : term_(term) {
    cookie_io_functions_t io{};
    // Without captures the lambda converts to the plain function pointer that fopencookie wants;
    // the object comes back through the cookie, self.
    io.write = [](void* self, const char* buf, size_t size) -> ssize_t {
      auto* me = static_cast<WhileTaken*>(self);
      me->text += std::string(buf, size);
      // stdio calls this when it hands over buffered bytes, so the terminal's state is sampled at
      // that moment. The |= keeps one early write on record whatever comes later.
      me->whiletaken |= me->term_.entered();
      // Reporting the full size tells stdio that everything was taken; a smaller count would be
      // treated as a write error.
      return static_cast<ssize_t>(size);
    };
    file = fopencookie(this, "w", io);
  }
  // Closing flushes what is left through the callback, which is still allowed here because the
  // members outlive the destructor's body.
  ~WhileTaken() { std::fclose(file); }
  // The stream holds this object's address as its cookie, so a copy would share a stream that
  // still writes into the original.
  WhileTaken(const WhileTaken&) = delete;
  WhileTaken& operator=(const WhileTaken&) = delete;

  FILE* file;
  std::string text;
  bool whiletaken = false;

 private:
  const ScriptedTerminal& term_;
};

// Marks the user changed that the stage mark file could not take are named in
// one line once the terminal is given back; the exit status stays. Marks that
// did not change are not worth a word, whatever the file.
TEST(RunTest, MarksThatCouldNotBeKeptAreNamedOnce) {
  struct Case {
    const char* what;
    std::string typed;
    int signal;   // ends the run instead of Esc; 0: Esc
    int failure;  // every write of the store fails with it
    std::string said;
    int status;
  };
  const std::string refused = "kvstage: the marks could not be saved in kvstage.stg: " +
                              std::string(std::strerror(EACCES)) + "\n";
  // R toggles, so "1rr" ends with the marks as they began and must stay silent. "12" with three
  // levels selects level 1, refuses 12 and marks nothing. The stop signal rows show that the
  // message and the 128-based status go together.
  const Case cases[] = {
      {"a mark set, the file refused", "1r", 0, EACCES, refused, 147},
      {"a mark set, the disk full", "2r", 0, ENOSPC,
       "kvstage: the marks could not be saved in kvstage.stg: " +
           std::string(std::strerror(ENOSPC)) + "\n",
       147},
      {"a mark set, then a stop signal", "1r", SIGTERM, EACCES, refused, 128 + SIGTERM},
      {"a mark set and taken back", "1rr", 0, EACCES, "", 147},
      {"nothing marked, the file refused", "12", 0, EACCES, "", 147},
      {"nothing marked, a stop signal", "", SIGHUP, EROFS, "", 128 + SIGHUP},
      {"a mark set and saved", "1r", 0, 0, "", 147},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedTerminal term(50);
    Console con{term};
    ListedDirectory dir({"A.DAT", "B.DAT", "C.DAT"});
    MemoryStageStore stg;
    // Zero stands for a store that takes its writes, as in the last case.
    stg.failwith(c.failure);
    NoLauncher launcher;
    for (const char ch : c.typed) term.press(charkey(static_cast<uint8_t>(ch)));
    if (c.signal != 0) {
      term.stopwith(c.signal);
    } else {
      term.press(kKeyEsc);
    }
    // The parts are put together by hand here, not through SelectorRun, because standard error has
    // to be this watching stream.
    WhileTaken err(term);
    // Takes the closing line, which this test does not look at.
    FILE* out = std::tmpfile();
    const Streams streams{con, out, err.file};
    const Stores stores{dir, stg};
    const GameStart game{launcher, [] { return int64_t{1}; }};
    EXPECT_EQ(runselector(streams, stores, game), c.status);
    std::fclose(out);
    // The stream stays open until err is destroyed, so without the flush the message could still
    // sit in stdio's buffer and err.text be empty.
    std::fflush(err.file);
    EXPECT_EQ(err.text, c.said);
    EXPECT_FALSE(err.whiletaken) << "written on the selector's screen";
  }
}

TEST(RunTest, AnUnusableTerminalEndsWithStatus1AndChangesNothing) {
  SelectorRun run({"A.DAT"});
  run.stg.replace(std::string("\1A.DAT\r\n!"));
  // The terminal refuses to be taken, so the run ends before any key is read; the text given here
  // is what must follow "kvstage: ".
  run.term.refuse(Failure{ERANGE, FailStep::size}, "the terminal is 60 columns by 20 rows");
  EXPECT_EQ(run.start(), 1);
  EXPECT_EQ(run.stderrtext, "kvstage: the terminal is 60 columns by 20 rows\n");
  EXPECT_EQ(run.stdoutbytes, "");
  EXPECT_EQ(run.stg.writes(), 0);
}

TEST(RunTest, AClosingLineThatCannotBeWrittenIsSaidOnStandardError) {
  SelectorRun run({"A.DAT"});
  // On Linux each write to /dev/full fails with ENOSPC. As stdio buffers, the failure shows only
  // at a flush, so the run has to flush the closing line to notice it.
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  run.type("1r");
  run.term.press(kKeyEsc);
  EXPECT_EQ(run.start(full), 147);
  std::fclose(full);
  EXPECT_EQ(run.stderrtext,
            "kvstage: cannot write the closing line to standard output: No space left on device\n");
  EXPECT_EQ(run.stg.bytes(), std::string("\1A.DAT\r\n!")) << "the marks are saved all the same";
}

TEST(RunTest, SuspendSavesTheMarksFirstAndTheRunGoesOn) {
  SelectorRun run({"A.DAT", "B.DAT", "C.DAT"});
  std::optional<std::string> stageatsuspend;
  // Reads the store during the suspend itself; looking after the run would not tell a save before
  // the stop from one at Esc.
  run.term.onsuspend = [&] { stageatsuspend = run.stg.bytes(); };
  run.type("2r");
  run.term.arrive(SuspendRequest{});
  run.term.press(kKeyDown);
  run.term.press(kKeyEsc);
  EXPECT_EQ(run.start(), 147);
  EXPECT_EQ(run.term.suspends, 1);
  EXPECT_EQ(stageatsuspend, std::string("\0A.DAT\r\n\1B.DAT\r\n\0C.DAT\r\n!", 25));
  EXPECT_EQ(rowtext(*run.term.lastshown(), 45).substr(49, 19), "Selected Level:   3")
      << "the selection survives the stop";
  EXPECT_EQ(run.stg.writes(), 1) << "at the stop; at Esc the file holds the marks already";
  EXPECT_EQ(run.stg.bytes(), stageatsuspend);
}

TEST(RunTest, CtrlLAsksForARepaintAndChangesNothing) {
  SelectorRun run({"A.DAT", "B.DAT"});
  run.type("2");
  run.term.press(kKeyCtrlL);
  run.term.press(kKeyEsc);
  EXPECT_EQ(run.start(), 147);
  EXPECT_EQ(run.term.repaints, 1);
  EXPECT_EQ(rowtext(*run.term.lastshown(), 45).substr(49, 19), "Selected Level:   2");
}

// A resize lays the whole screen out again for the new height, the selection
// kept; the terminal draws it whole by itself.
TEST(RunTest, AResizeLaysTheScreenOutAgainAndTheRunGoesOn) {
  SelectorRun run({"A.DAT", "B.DAT", "C.DAT"});
  run.type("2");
  // Rows come first in a Resize, columns second, the other way round from a click's x and y.
  run.term.arrive(Resize{30, 100});
  run.term.press(kKeyDown);
  run.term.press(kKeyEsc);
  EXPECT_EQ(run.start(), 147);
  EXPECT_EQ(run.term.repaints, 0);
  EXPECT_EQ(run.term.suspends, 0);
  const TextScreen& shown = *run.term.lastshown();
  EXPECT_EQ(shown.rows(), 30);
  EXPECT_EQ(rowtext(shown, 25).substr(0, 5), "KEYS:");
  EXPECT_EQ(rowtext(shown, 25).substr(49, 19), "Selected Level:   3");
  EXPECT_EQ(rowtext(shown, 30).substr(0, 6), "Enter:");
  // At 30 rows a grid column holds 20 levels, on rows 4 to 23, so row 24 is the first below the
  // grid.
  EXPECT_EQ(shown.at(20, 23).glyph, 0xB3) << "separators to maxbottom - 2";
  EXPECT_EQ(shown.at(20, 24).glyph, ' ');
  EXPECT_EQ(rowtext(shown, 6).substr(0, 18), "  3        C.DAT  ");
  EXPECT_TRUE(shown.at(1, 6).reverse);
}

// Too small, the screen is one line; keys but Esc do nothing (Esc acts as
// ever: with the find line open it closes the line), and the screen comes back, selection and all,
// when the terminal grows.
TEST(RunTest, ATerminalTooSmallShowsOneLineUntilItGrows) {
  struct Case {
    const char* what;
    std::vector<InputEvent> events;
    int status;
    std::vector<std::string> rows;  // the last screen shown, from row 1
  };
  using namespace std::string_literals;
  // Ten rows are one short of the minimum. In the first case Down, R and the click would move the
  // selection from 2, set a mark or select level 1 if they were not ignored.
  const Case cases[] = {
      {"ten rows, keys ignored, then 24",
       {KeyPress{charkey('2')}, Resize{10, 80}, KeyPress{kKeyDown}, KeyPress{charkey('R')},
        MouseClick{1, 4, 0}, Resize{24, 80}, KeyPress{kKeyEsc}},
       147,
       {"Krivolan Stage Selection"}},
      {"Esc while too small",
       {Resize{10, 80}, KeyPress{kKeyEsc}},
       147,
       {"kvstage needs at least 80x11; this terminal is 80x10.", ""}},
      {"Esc with the find line open only closes it, as on a screen that fits",
       {KeyPress{charkey('/')}, Resize{10, 80}, KeyPress{kKeyEsc}, Resize{24, 80},
        KeyPress{kKeyEsc}},
       147,
       {"Krivolan Stage Selection",
        "Choose the level that Krivolan starts with, then press Enter to play.", ""}},
      {"narrow: the line is broken at the terminal's width",
       {Resize{24, 30}, KeyPress{kKeyEsc}},
       147,
       {"kvstage needs at least 80x11;", "this terminal is 30x24.", ""}},
  };
  for (const Case& c : cases) {
    SelectorRun run({"A.DAT", "B.DAT", "C.DAT"});
    for (const InputEvent& e : c.events) run.term.arrive(e);
    EXPECT_EQ(run.start(), c.status) << c.what;
    const TextScreen& shown = *run.term.lastshown();
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const std::string row = rowtext(shown, static_cast<int>(i) + 1);
      // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the row compares
      // equal to "".
      EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1), c.rows[i])
          << c.what << " row " << i + 1;
    }
    // The s suffix takes the length from the literal itself, zero bytes included, so none has to
    // be counted.
    EXPECT_EQ(run.stg.bytes(), "\0A.DAT\r\n\0B.DAT\r\n\0C.DAT\r\n!"s)
        << c.what << ": no mark was set";
  }
  // The first case runs again to look at what the table does not hold: the field on row 19 and
  // level 2's entry without a mark.
  SelectorRun run({"A.DAT", "B.DAT", "C.DAT"});
  for (const InputEvent& e : cases[0].events) run.term.arrive(e);
  run.start();
  const TextScreen& shown = *run.term.lastshown();
  EXPECT_EQ(shown.rows(), 24);
  EXPECT_EQ(rowtext(shown, 19).substr(49, 19), "Selected Level:   2") << "the selection is kept";
  EXPECT_EQ(rowtext(shown, 5).substr(0, 18), "  2        B.DAT  ");
}

TEST(RunTest, AStopSignalAmongKeysEndsTheRunThere) {
  SelectorRun run({"A.DAT", "B.DAT"});
  run.type("1r");
  run.term.arrive(StopSignal{SIGTERM});
  run.type("2r");
  EXPECT_EQ(run.start(), 128 + SIGTERM);
  // Level 2 stays unmarked although "2r" was queued behind the signal; two entries of 8 bytes and
  // the '!' make 17.
  EXPECT_EQ(run.stg.bytes(), std::string("\1A.DAT\r\n\0B.DAT\r\n!", 17))
      << "keys after the signal are not read";
}

TEST(RunTest, TheGridShowsThePageOfTheSelectedLevel) {
  std::vector<std::string> names;
  for (int i = 1; i <= 60; ++i) names.push_back("L" + std::to_string(100 + i) + ".DAT");
  SelectorRun run(names, 24);
  // At 24 rows a page holds 4 columns of 14, so 56 levels. Level 58 is the second of the four on
  // the next page and stands on row 5, and row 8 is the first blank one.
  run.type("58");
  run.term.press(kKeyEsc);
  run.start();
  const TextScreen& screen = *run.term.lastshown();
  EXPECT_EQ(rowtext(screen, 3).substr(49, 18), "Levels 57-60 of 60");
  EXPECT_EQ(rowtext(screen, 4).substr(0, 18), " 57     L157.DAT  ");
  EXPECT_EQ(rowtext(screen, 5).substr(0, 18), " 58     L158.DAT  ");
  EXPECT_EQ(screen.at(1, 5).colour, 10);
  EXPECT_EQ(rowtext(screen, 8).substr(0, 18), std::string(18, ' '));
}

TEST(RunTest, ADoubleClickOnAnEntryPlaysItsLevel) {
  std::vector<std::string> names;
  for (int i = 1; i <= 60; ++i) names.push_back("L" + std::to_string(100 + i) + ".DAT");
  // The program is listed beside the levels but does not disturb their numbers: level 57 is still
  // L157.DAT.
  names.push_back(kGameProgram);
  SelectorRun run(names, 24);
  run.launcher.expected = true;
  // The second grid column starts at x 21, so row 4 there is level 14 + 1.
  run.term.click(21, 4, 100);  // level 15
  run.term.click(21, 5, 300);  // level 16: another entry, no double click
  // Backspace takes 16 to 1, then to 0, and the digits after it go on from there to 58, which
  // brings up the page starting with level 57.
  run.term.press(kKeyBackspace);
  run.term.press(kKeyBackspace);
  run.type("58");
  run.term.click(1, 4, 1000);  // level 57 on the page shown
  // Column 18 is still in the same entry and 400 ms is within the limit of 500, so this press
  // hands level 57 to the launcher.
  run.term.click(18, 4, 1400);
  EXPECT_EQ(run.start(), 127) << "the game is missing";
  EXPECT_EQ(run.launcher.args, (std::vector<std::string>{kGameProgram, "-dat", "L157.DAT"}));
}

}  // namespace
}  // namespace kvstage
