// A stand-in for the game in the hand-off tests. It writes down what it was
// started with to "handoff.record" in its current directory, one "key=value"
// per line, and exits with the status held in "standin.status" (0 without it).
// Descriptors are listed first, before it opens anything of its own. With
// "standin.ask" present it also asks its terminal (standard input) what a
// game would find there: the kitty keyboard flags, the mouse modes, and
// records the answers, up to the device attributes' one, as "answers".

#include <dirent.h>
#include <poll.h>
#include <termios.h>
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

// Asks the terminal and reads its answers until the device attributes',
// which come last, or for at most two seconds.
std::string askterminal() {
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return "notatty";
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  static constexpr char kAsk[] = "\033[?u\033[?1000$p\033[?1002$p\033[?1003$p\033[?1006$p\033[c";
  std::string answers;
  if (write(STDIN_FILENO, kAsk, sizeof kAsk - 1) == static_cast<ssize_t>(sizeof kAsk - 1)) {
    for (int waits = 0; waits < 200; ++waits) {
      pollfd in{STDIN_FILENO, POLLIN, 0};
      if (poll(&in, 1, 10) <= 0) continue;
      char buf[256];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
      answers.append(buf, static_cast<size_t>(n));
      const size_t da = answers.rfind("\033[?");
      if (da != std::string::npos && answers.back() == 'c') break;
    }
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return answers;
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
  if (access("standin.ask", F_OK) == 0) rec << "answers=" << hex(askterminal()) << '\n';
  std::ofstream("handoff.record", std::ios::binary) << rec.str();

  const std::string code = slurp("standin.status", found);
  return found ? std::atoi(code.c_str()) : 0;
}
