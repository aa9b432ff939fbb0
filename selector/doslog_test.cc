// DOSBox's log in real files: written over only after a start, never a FIFO,
// and its last lines from its end alone.

#include "selector/doslog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/gamedir.h"

namespace kvstage {
namespace {

using fixture::GameDir;

TEST(DosLog, IsWrittenOverOnlyOnceDosboxStarted) {
  for (const bool started : {true, false}) {
    SCOPED_TRACE(started ? "started" : "not started");
    GameDir dir({});
    // Longer than the four bytes written below, so that a log which was overwritten but not cut at
    // its new end would show the old text's rest.
    dir.add("dosbox.log", "the last run's log, longer than this one's\n");
    {
      DosLog log(dir.path() + "/dosbox.log");
      ASSERT_GE(log.fd(), 0);
      if (started) {
        // As DOSBox writes through a copy of the descriptor.
        const int copy = dup(log.fd());
        ASSERT_EQ(write(copy, "new\n", 4), 4);
        // The keeper sees the end of the output only when every writing end of the pipe is closed.
        // With this copy open, finish would wait its 200 steps of 10 ms and then kill the keeper.
        close(copy);
      }
      log.finish(started);
    }
    EXPECT_EQ(dir.read("dosbox.log"),
              started ? "new\n" : "the last run's log, longer than this one's\n");
  }
}

TEST(DosLog, KeepsTheStartAndTheEndOfOutputWithoutEnd) {
  GameDir dir({});
  {
    DosLog log(dir.path() + "/dosbox.log");
    ASSERT_GE(log.fd(), 0);
    const std::string chunk(1 << 20, 'x');
    const int copy = dup(log.fd());
    ASSERT_EQ(write(copy, "first\n", 6), 6);
    for (int i = 0; i < 8; ++i) {
      // A pipe holds far less than this 1 MiB chunk, so the write blocks until the keeper has
      // drained it; the full count shows that the keeper goes on reading after the head is full.
      ASSERT_EQ(write(copy, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    }
    ASSERT_EQ(write(copy, "\nlast\n", 6), 6);
    close(copy);
    log.finish(true);
  }
  const std::string kept = dir.read("dosbox.log");
  // The 100 bytes leave room for the line that tells how much was left out.
  EXPECT_LE(kept.size(), kLogHeadMost + kLogTailMost + 100);
  EXPECT_TRUE(kept.starts_with("first\nxxx"));
  EXPECT_TRUE(kept.ends_with("xxx\nlast\n"));
  // In numbers: 8388608 + 12 bytes written, less 1048576 of head and 65536 of tail, leaves
  // 7274508. The count must be exact however the pipe splits the output into reads.
  const size_t left = 8 * (size_t{1} << 20) + 12 - kLogHeadMost - kLogTailMost;
  EXPECT_NE(kept.find("\n[kvstage: " + std::to_string(left) +
                      " bytes of DOSBox's output left out here]\n"),
            std::string::npos);
  EXPECT_EQ(lastlines(dir.path() + "/dosbox.log", 1), std::vector<std::string>{"last"});
}

TEST(DosLog, IsMadeWhereThereIsNone) {
  GameDir dir({});
  DosLog log(dir.path() + "/dosbox.log");
  // Opening creates the file, and a descriptor of 0 or more means that a log is kept.
  EXPECT_GE(log.fd(), 0);
  EXPECT_EQ(log.path(), dir.path() + "/dosbox.log");
}

TEST(DosLog, ThatIsNoRegularFileIsNotUsed) {
  GameDir dir({});
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/null", (dir.path() + "/link").c_str()), 0);
  dir.add("target", "kept");
  ASSERT_EQ(symlink("target", (dir.path() + "/tolog").c_str()), 0);
  // The FIFO has no reader, so a non-blocking open for writing fails. The links are refused for
  // being links, even "tolog", whose target is a regular file.
  for (const char* name : {"fifo", "link", "tolog"}) {
    SCOPED_TRACE(name);
    DosLog log(dir.path() + "/" + name);  // a FIFO without a reader would block here
    EXPECT_EQ(log.fd(), -1);
  }
  EXPECT_EQ(dir.read("target"), "kept");
  EXPECT_EQ(DosLog("").fd(), -1);
}

TEST(LastLines, AreTheFileEndsOwnLinesWithoutTheirEnds) {
  GameDir dir({});
  dir.add("log",
          "one\ntwo\r\nthree\nALSA lib confmisc.c:767:(parse_card) cannot find card '0'\n"
          "four\nAL lib: (EE) ALCplaybackAlsa_open: Could not open playback device\nfive\n"
          "six\nseven");
  const std::string log = dir.path() + "/log";
  // Noise is dropped before the lines are counted. Were it the other way round, the last five
  // would include the "AL lib" line and just four would come back.
  EXPECT_EQ(lastlines(log, 5), (std::vector<std::string>{"three", "four", "five", "six", "seven"}));
  // Nine lines less two of noise; "seven" counts although no line end follows it.
  EXPECT_EQ(lastlines(log, 10).size(), 7u);
  EXPECT_EQ(lastlines(log, 10)[1], "two");
  EXPECT_TRUE(lastlines(dir.path() + "/none", 5).empty());
}

TEST(LastLines, ComeFromTheLogsEndAloneFromALinesStart) {
  GameDir dir({});
  // The text is 196608 + 19 bytes, so the 65536 read start with 65517 of the x's. Those are a cut
  // line and go, up to the first line end.
  std::string text(3 * kLogTailMost, 'x');
  text += "\nlast but one\nlast\n";
  dir.add("log", text);
  EXPECT_EQ(lastlines(dir.path() + "/log", 5), (std::vector<std::string>{"last but one", "last"}))
      << "a line cut by the window's start is left out";
}

TEST(LastLines, OfAFifoAreNone) {
  GameDir dir({});
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  // The non-blocking open succeeds without a writer; the check for a regular file then turns the
  // FIFO away.
  EXPECT_TRUE(lastlines(dir.path() + "/fifo", 5).empty());
}

}  // namespace
}  // namespace kvstage
