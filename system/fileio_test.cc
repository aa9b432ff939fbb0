/*
 * Runs the file helpers against real files and pipes, and attempt against a scripted call.
 * TempFile gives a test a file of its own, and Fd closes the descriptors. What writeall wrote is
 * read back with pread, which leaves the offset alone, or through readall from a pipe's other end.
 * Failures are checked for their errno and, where it matters, for the step the caller named.
 */
#include "system/fileio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "system/descriptor.h"

namespace kvstage {
namespace {

// A fresh file under $TMPDIR, removed at the end.
class TempFile {
 public:
  TempFile() {
    const char* tmp = ::getenv("TMPDIR");
    path_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/kvstage-fileio-XXXXXX";
    // mkstemp puts the real name over the X's in path_ itself, so path_ has to be filled before
    // this and is right for unlink afterwards. On failure fd() is negative.
    fd_.reset(::mkstemp(path_.data()));
  }
  // Two copies would both remove the same path.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { ::unlink(path_.c_str()); }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  Fd fd_;
};

// EINTR makes the step run again; any other errno ends it, at its step.
TEST(Attempt, RetriesOnlyAnInterruption) {
  const struct {
    const char* what;
    std::vector<int> calls;  // the errno of each call, 0 for success
    int result;
    int tries;  // the calls made
  } cases[] = {
      {"at once", {0}, 0, 1},
      {"interrupted twice", {EINTR, EINTR, 0}, 0, 3},
      {"failed", {EIO}, EIO, 1},
      {"interrupted, then failed", {EINTR, ENOSPC}, ENOSPC, 2},
  };
  for (const auto& c : cases) {
    size_t tries = 0;
    const Failure result = attempt(FailStep::write, [&] {
      // tries both counts the calls and picks the next errno, so a case's list needs an entry for
      // each call it expects.
      errno = c.calls[tries++];
      return errno == 0 ? 0 : -1;
    });
    EXPECT_EQ(result.error, c.result) << c.what;
    if (result) {
      EXPECT_EQ(result.step, FailStep::write) << c.what;
    }
    EXPECT_EQ(tries, static_cast<size_t>(c.tries)) << c.what;
  }
}

TEST(WriteAll, WritesEveryByteAtItsOffset) {
  const TempFile file;
  ASSERT_GE(file.fd(), 0);
  ASSERT_EQ(::pwrite(file.fd(), "0123456789", 10, 0), 10);
  // Offsets 4 to 6 are replaced and the rest stays: 0123, abc, 789.
  EXPECT_EQ(writeall(file.fd(), "abc", 4, FailStep::write).error, 0);
  char bytes[11] = {};
  ASSERT_EQ(::pread(file.fd(), bytes, 10, 0), 10);
  EXPECT_EQ(std::string(bytes), "0123abc789");
  const Fd readonly(::open(file.path().c_str(), O_RDONLY | O_CLOEXEC));
  // A step other than the one above, to show that the failure carries the caller's.
  const Failure failed = writeall(readonly.get(), "x", 0, FailStep::rewrite);
  EXPECT_EQ(failed.error, EBADF) << "a descriptor not open for writing";
  EXPECT_EQ(failed.step, FailStep::rewrite);
}

// Where the descriptor stands: a pipe takes it, a file's offset moves on.
TEST(WriteAll, WritesWhereTheDescriptorStands) {
  const TempFile file;
  ASSERT_GE(file.fd(), 0);
  ASSERT_EQ(::write(file.fd(), "01", 2), 2);
  EXPECT_EQ(writeall(file.fd(), "abc", FailStep::write).error, 0);
  EXPECT_EQ(::lseek(file.fd(), 0, SEEK_CUR), 5) << "the offset moved past what was written";
  char bytes[6] = {};
  ASSERT_EQ(::pread(file.fd(), bytes, 5, 0), 5);
  EXPECT_EQ(std::string(bytes), "01abc");
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const Fd in(ends[0]);
  Fd out(ends[1]);
  EXPECT_EQ(writeall(out.get(), "through", FailStep::write).error, 0);
  // readall sees the end of the pipe only once its writing end is closed; with out still open it
  // would wait for more.
  out.reset();
  std::string through;
  EXPECT_FALSE(readall(in.get(), 64, 0, through));
  EXPECT_EQ(through, "through");
  const Failure failed = writeall(in.get(), "x", FailStep::write);
  EXPECT_EQ(failed.error, EBADF) << "the pipe's reading end";
}

// A descriptor left non-blocking, as a shell may leave a terminal, takes
// everything once its reader makes room.
TEST(WriteAll, WaitsForADescriptorLeftNonBlocking) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  Fd in(ends[0]);
  Fd out(ends[1]);
  ASSERT_EQ(::fcntl(out.get(), F_SETFL, O_NONBLOCK), 0);
  std::string filled;
  // Chunks of 4096 bytes go into a Linux pipe whole or not at all, so filled has exactly what the
  // pipe holds when write fails.
  for (char chunk[4096] = {}; ::write(out.get(), chunk, sizeof chunk) > 0;) {
    filled.append(chunk, sizeof chunk);
  }
  ASSERT_EQ(errno, EAGAIN) << "the pipe is full";
  // 256 KiB is more than a Linux pipe holds by default, so writeall has to wait for room more than
  // once.
  std::string more(256 << 10, '\0');
  for (size_t i = 0; i < more.size(); ++i) more[i] = static_cast<char>('a' + i % 26);
  std::string read;
  // The reader needs a thread of its own: writeall blocks in poll until somebody empties the pipe.
  std::thread reader([&] { readall(in.get(), 1 << 20, 0, read); });
  const Failure failed = writeall(out.get(), more, FailStep::write);
  // Closed before the join, or the reader would never reach the end and the join would not return.
  out.reset();
  reader.join();
  EXPECT_EQ(failed.error, 0);
  EXPECT_EQ(read.size(), filled.size() + more.size());
  EXPECT_TRUE(read.substr(filled.size()) == more) << "every byte, in order";
}

TEST(ReadAll, ReadsToTheEndOrTheBound) {
  const TempFile file;
  ASSERT_EQ(::write(file.fd(), "0123456789", 10), 10);
  const struct {
    size_t max;
    size_t hint;
    int error;
    const char* bytes;
  } cases[] = {
      {100, 10, 0, "0123456789"}, {100, 0, 0, "0123456789"},   {100, 3, 0, "0123456789"},
      {10, 10, 0, "0123456789"},  {9, 10, EFBIG, "012345678"}, {4, 0, EFBIG, "0123"},
  };
  // A hint of 3 starts with 4 bytes and grows to 8 and 16. A max of 10 is no failure, as the
  // one-byte read after it finds the end; a max of 9 leaves a byte over, hence EFBIG.
  for (const auto& c : cases) {
    std::string bytes;
    ASSERT_EQ(::lseek(file.fd(), 0, SEEK_SET), 0);
    const Failure failed = readall(file.fd(), c.max, c.hint, bytes);
    EXPECT_EQ(failed.error, c.error) << c.max << " " << c.hint;
    EXPECT_EQ(bytes, c.bytes) << c.max << " " << c.hint;
  }
}

TEST(OpenRegular, OpensOnlyARegularFile) {
  const TempFile file;
  struct stat st {};
  const Fd regular(openregular(AT_FDCWD, file.path().c_str(), O_RDONLY, false, &st));
  EXPECT_TRUE(regular.valid());
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(openregular(AT_FDCWD, "/", O_RDONLY, true, &st), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(openregular(AT_FDCWD, "/dev/null", O_RDONLY, true, &st), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace kvstage
