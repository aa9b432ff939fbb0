// A stand-in for the game in the hand-off tests. It writes down what it was
// started with to "handoff.record" in its current directory, one "key=value"
// per line, and exits with the status held in "standin.status" (0 without it).
// Descriptors are listed first, before it opens anything of its own.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string slurp(const char* path, bool& found) {
  std::ifstream in(path, std::ios::binary);
  found = static_cast<bool>(in);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string fdtarget(int fd) {
  char buf[256] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "closed";
}

}  // namespace

int main(int argc, char** argv) {
  std::string fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == dirfd(d)) continue;
      fds += (fds.empty() ? "" : " ") + std::string(e->d_name);
    }
    closedir(d);
  }

  std::ostringstream rec;
  rec << "fds=" << fds << '\n';
  for (int fd = 0; fd <= 2; ++fd) rec << "fd" << fd << '=' << fdtarget(fd) << '\n';
  rec << "argc=" << argc << '\n';
  for (int i = 1; i < argc; ++i) rec << "arg=" << argv[i] << '\n';
  for (char** e = environ; *e != nullptr; ++e) rec << "env=" << hex(*e) << '\n';
  char cwd[4096] = {};
  rec << "cwd=" << (getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?") << '\n';
  rec << "stdintty=" << isatty(STDIN_FILENO) << '\n';
  bool found = false;
  std::istringstream status(slurp("/proc/self/status", found));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) rec << line << '\n';
  }
  const std::string stage = slurp("kvstage.stg", found);
  rec << "stage=" << (found ? hex(stage) : "none") << '\n';
  // stty reads the modes of its standard input, which is ours.
  std::string modes;
  if (FILE* p = popen("stty -g", "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) modes += buf;
    pclose(p);
  }
  while (!modes.empty() && modes.back() == '\n') modes.pop_back();
  rec << "modes=" << modes << '\n';
  std::ofstream("handoff.record", std::ios::binary) << rec.str();

  const std::string code = slurp("standin.status", found);
  return found ? std::atoi(code.c_str()) : 0;
}
