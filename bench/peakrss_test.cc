#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Ran {
  int status = 0;
  long peakkib = 0;    // as kvpeakrss wrote it; 0: nothing written
  long waitedkib = 0;  // as wait4 gave it for kvpeakrss itself
};

// kvpeakrss run on argv from this process, after this process has made
// itself `heldmib` larger by pages it touched.
Ran run(const std::vector<std::string>& argv, size_t heldmib) {
  const std::string file = testing::TempDir() + "peakrss_test.peak";
  std::remove(file.c_str());
  std::vector<char> held(heldmib << 20, 1);
  std::vector<std::string> all{PEAKRSS_BINARY, file};
  all.insert(all.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  args.reserve(all.size() + 1);
  for (std::string& a : all) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(126);
  }
  Ran ran;
  rusage usage{};
  EXPECT_EQ(wait4(pid, &ran.status, 0, &usage), pid);
  ran.waitedkib = usage.ru_maxrss;
  std::ifstream in(file);
  in >> ran.peakkib;
  if (!held.empty()) {
    EXPECT_NE(held.back(), 0);  // kept until the run ended
  }
  return ran;
}

// The peak is the measured program's alone: this process's 64 MiB, which a
// child forked from it counts until its exec, are not in it.
TEST(PeakRss, IsTheProgramsAloneNotItsStartersAndItsEndIsPassedOn) {
  const Ran ran = run({"/bin/sh", "-c", "exit 3"}, 64);
  ASSERT_TRUE(WIFEXITED(ran.status));
  EXPECT_EQ(WEXITSTATUS(ran.status), 3);
  EXPECT_GT(ran.peakkib, 0);
  EXPECT_LT(ran.peakkib, 16 << 10);
  EXPECT_GT(ran.waitedkib, 64 << 10) << "the starter's pages, counted as wait4 counts them";

  const Ran killed = run({"/bin/sh", "-c", "kill -TERM $$"}, 0);
  ASSERT_TRUE(WIFSIGNALED(killed.status));
  EXPECT_EQ(WTERMSIG(killed.status), SIGTERM);
  EXPECT_GT(killed.peakkib, 0);
}

}  // namespace
