/*
 * Checks that a fifo, directory, device or socket is refused without being opened, whether it
 * stands at the path itself or behind a link. Each is made under another name and moved or linked
 * into place, then an inotify watch is set before StageFile, openregular and replacefile are run
 * on it in turn. A second test covers a regular file behind a link, which is read when links are
 * followed and refused when they are not.
 */
#include "catalogue/regularfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "catalogue/replacefile.h"
#include "catalogue/stagefile.h"
#include "tests/support/catalogue.h"
#include "tests/support/savefaults.h"

namespace kvstage {
namespace {

using test::ReplaceFile;
using test::statof;

// ---- Opening only regular files -------------------------------------------------

// Watches a path for being opened (an O_PATH look is no open).
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ok_ = fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_DONT_FOLLOW) >= 0;
  }
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  bool ok() const { return ok_; }
  // The descriptor does not block, so with no event waiting read gives -1 and the answer is false.
  // Reading also uses up the events, so a second call would tell only of later opens.
  bool opened() const {
    char buf[4096];
    return ::read(fd_, buf, sizeof buf) > 0;
  }

 private:
  int fd_;
  bool ok_ = false;
};

TEST_F(ReplaceFile, NothingButARegularFileIsEverOpened) {
  const std::string target = dir_.file("target");
  int sock = -1;
  const struct {
    const char* kind;
    std::function<int()> make;
  } kinds[] = {
      {"fifo", [&] { return ::mkfifo(target.c_str(), 0666); }},
      {"directory", [&] { return ::mkdir(target.c_str(), 0777); }},
      {"device",
       [&] { return ::mknod(target.c_str(), S_IFCHR | 0666, ::makedev(1, 3)); }},  // /dev/null's
      {"socket",
       [&] {
         sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         // copy adds no terminator; the zeroed addr supplies it, since the last byte is left
         // alone.
         target.copy(addr.sun_path, sizeof addr.sun_path - 1);
         return ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
       }},
  };
  for (const auto& k : kinds) {
    for (const bool link : {false, true}) {
      SCOPED_TRACE(std::string(k.kind) + (link ? " behind a link" : ""));
      if (k.make() != 0) {
        EXPECT_EQ(std::string(k.kind), "device") << std::strerror(errno);
        continue;  // only root may make a device
      }
      if (link) {
        // The link text is relative, so it resolves in the link's own directory, where target
        // lies.
        ASSERT_EQ(::symlink("target", path().c_str()), 0);
      } else {
        ASSERT_EQ(::rename(target.c_str(), path().c_str()), 0);
      }
      // An open through the link lands on the target, and the watch itself does not follow links,
      // so it has to be set on the target.
      const std::string watched = link ? target : path();
      const OpenWatch watch(watched);
      ASSERT_TRUE(watch.ok());

      StageFile stg(path());
      EXPECT_EQ(stg.read().bytes, std::nullopt);
      struct stat st {};
      EXPECT_EQ(openregular(AT_FDCWD, path().c_str(), O_RDONLY, true, &st), -1);
      EXPECT_EQ(errno, std::string(k.kind) == "directory" ? EISDIR : EINVAL);
      const int saved = replacefile(path(), "new!").error;
      // Asked only after all three calls, so that one watch covers the read, the direct open and
      // the save.
      EXPECT_FALSE(watch.opened()) << "opened";

      // A link is replaced by the marks; any other kind is left where it is.
      EXPECT_EQ(saved, link ? 0 : (std::string(k.kind) == "directory" ? EISDIR : EINVAL));
      EXPECT_EQ(S_ISREG(statof(path()).st_mode), link);
      if (sock >= 0) ::close(sock);
      sock = -1;
      ::unlink(path().c_str());
      ::rmdir(path().c_str());
      ::unlink(target.c_str());
      ::rmdir(target.c_str());
    }
  }
}

TEST_F(ReplaceFile, ARegularFileIsReadThroughALink) {
  ASSERT_TRUE(dir_.write("target",
                         "\x01"
                         "A.DAT\r\n!"));
  ASSERT_EQ(::symlink("target", path().c_str()), 0);
  StageFile stg(path());
  EXPECT_EQ(stg.read().bytes,
            "\x01"
            "A.DAT\r\n!");
  struct stat st {};
  // Without following, the O_PATH look yields the link itself; fstat then shows a link, and
  // openregular sets ELOOP.
  EXPECT_EQ(openregular(AT_FDCWD, path().c_str(), O_RDONLY, false, &st), -1) << "not followed";
  EXPECT_EQ(errno, ELOOP);
}

}  // namespace
}  // namespace kvstage
