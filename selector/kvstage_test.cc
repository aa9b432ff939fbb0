/*
 * Plays whole runs of the selector against a scripted terminal, a listed directory and a mark file
 * held in memory. A test queues its keys or stop signal, seeds the mark file where it needs old
 * marks, then calls start(), which passes it all to runkvstage and captures the output. The checks
 * follow on the exit status, the text, the saved bytes and the last screen. The selection loop
 * goes on until something ends it, so a script that gets past start-up must finish with Esc or a
 * stop signal.
 */
#include "selector/kvstage.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "catalogue/memorystagestore.h"
#include "screen/console/keys.h"
#include "screen/console/scriptedterminal.h"
#include "screen/selectorscreen.h"

namespace kvstage {
namespace {

class NoLauncher : public Launcher {
 public:
  int replace(const char*, char* const*) override {
    ADD_FAILURE() << "nothing may be started";
    return 0;
  }
};

// One run of the selector on a listed directory, with its output captured.
struct SelectorRun {
  explicit SelectorRun(std::vector<std::string> files, int rows = 50)
      : term(rows), dir(std::move(files)) {}

  // out: standard output; null for one that keeps what it is given.
  int start(FILE* givenout = nullptr) {
    FILE* out = givenout != nullptr ? givenout : open_memstream(&outbuf, &outsize);
    FILE* err = open_memstream(&errbuf, &errsize);
    // The clock is fixed, so randomize gets the same value in each run. With lastplayed left null,
    // no level is selected at the start.
    const Platform p{con, dir, stg, launcher, [] { return int64_t{1}; }, out, err};
    const int status = runkvstage(p);
    // A memory stream's buffer and size are sure to be up to date only after a flush or close, so
    // both are read after this. A stream the caller gave stays open for the caller to close.
    if (givenout == nullptr) std::fclose(out);
    std::fclose(err);
    if (outbuf != nullptr) stdoutbytes.assign(outbuf, outsize);
    stderrtext.assign(errbuf, errsize);
    std::free(outbuf);
    std::free(errbuf);
    return status;
  }

  void type(const std::string& typed) {
    // The cast keeps bytes above 127 from turning negative where char is signed.
    for (const char c : typed) term.press(charkey(static_cast<uint8_t>(c)));
  }

  // Must stay declared before con, which is built from it: members are constructed in declaration
  // order.
  ScriptedTerminal term;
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
  run.type("2r3");  // R marks level 2; 3 makes 23, refused
  run.term.press(kKeyEsc);
  EXPECT_EQ(run.start(), 147);
  EXPECT_EQ(run.stdoutbytes, "Krivolan Stage Selection Aborted.\r\n");
  EXPECT_EQ(run.stderrtext, "");
  // The length is given because the text starts with a NUL, where a plain literal would end: three
  // entries of 8 bytes and the closing mark make 25.
  EXPECT_EQ(run.stg.bytes(), std::string("\0A.DAT\r\n\1B.DAT\r\n\0C.DAT\r\n!", 25));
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
  EXPECT_EQ(maxbottom, 38);
  EXPECT_EQ(screen.rowtext(5).substr(0, 18), "  2        B.DAT R");
  EXPECT_EQ(screen.at(1, 5).colour, 10);
  EXPECT_EQ(screen.rowtext(38).substr(49, 19), "Selected Level:   2");
}

TEST(RunTest, NoLevelFileLeavesTheStageMarkFileAlone) {
  SelectorRun run({});
  run.stg.write(std::string("\1OLD.DAT\r\n!"));
  run.type("1r?");
  run.term.press(kKeyEnter);
  run.term.press(kKeyEsc);
  // 147 shows that Enter did not end the run with nothing listed; Esc did.
  EXPECT_EQ(run.start(), 147);
  EXPECT_EQ(run.stg.writes(), 1) << "only the set-up above wrote";
  EXPECT_EQ(run.stg.bytes(), std::string("\1OLD.DAT\r\n!"));
}

TEST(RunTest, RememberedMarksShowAtStart) {
  SelectorRun run({"LEVEL1.DAT", "LEVEL2.DAT"});
  // The mark is stored in lower case and still finds LEVEL2.DAT; LEVEL1.DAT has no entry and comes
  // up unmarked.
  run.stg.write(std::string("\1level2.dat\r\n!"));
  run.term.press(kKeyEsc);
  run.start();
  EXPECT_EQ(run.term.lastshown()->rowtext(5).substr(0, 18), "  2   LEVEL2.DAT R");
  EXPECT_EQ(run.stg.bytes(), std::string("\0LEVEL1.DAT\r\n\1LEVEL2.DAT\r\n!", 27))
      << "the save writes the level's own name";
}

TEST(RunTest, StopSignalsSaveTheMarksAndEndWith128PlusTheSignal) {
  for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SelectorRun run({"A.DAT"});
    run.type("1r");
    run.term.stopwith(sig);
    // SIGTERM is 15, for example, so its run ends with 143.
    EXPECT_EQ(run.start(), 128 + sig);
    EXPECT_EQ(run.stdoutbytes, "") << "no closing line";
    EXPECT_EQ(run.stg.bytes(), std::string("\1A.DAT\r\n!"));
    EXPECT_EQ(run.term.leaves(), 1);
  }
}

TEST(RunTest, AnUnusableTerminalEndsWithStatus1AndChangesNothing) {
  SelectorRun run({"A.DAT"});
  run.stg.write(std::string("\1A.DAT\r\n!"));
  run.term.refuse("the terminal is 60 columns by 20 rows");
  EXPECT_EQ(run.start(), 1);
  EXPECT_EQ(run.stderrtext, "kvstage: the terminal is 60 columns by 20 rows\n");
  EXPECT_EQ(run.stdoutbytes, "");
  // The one write is the set-up's: when the console cannot be entered, runkvstage returns before
  // any save.
  EXPECT_EQ(run.stg.writes(), 1);
}

TEST(RunTest, AClosingLineThatCannotBeWrittenIsSaidOnStandardError) {
  SelectorRun run({"A.DAT"});
  // Opening this device succeeds but writing to it fails with ENOSPC. The short line fits the
  // stream's buffer, so the error comes up at the flush in shutdown.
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

}  // namespace
}  // namespace kvstage
