// Enter and '?' as a user meets them: kvstage in a pseudo-terminal, a stand-in
// game that writes down what it was started with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/selectorrun.h"

namespace kvstage::e2e {
namespace {

namespace fs = std::filesystem;

// Runs the program under a shell that first notes the terminal's modes and
// the targets of descriptors 0 to 2, and ignores SIGINT, SIGUSR2, SIGPIPE and
// SIGTSTP, so that the selector starts with ignored signals of the kinds it
// watches, which it must pass on as they are. With exec the
// shell becomes the program; without, it also notes the modes after it.
Options wrapped(const GameDir& dir, const std::string& program,
                const std::vector<std::string>& args, bool exec = true) {
  Options o;
  o.program = "/bin/sh";
  const std::string before =
      "trap '' INT USR2 PIPE TSTP; stty -g > modes.before; "
      "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
      "printf '%s\\n' \"$fds\" > fds.before; ";
  o.args = {"-c",
            exec ? before + "exec \"$0\" \"$@\""
                 : before + "\"$0\" \"$@\"; status=$?; stty -g > modes.after; exit $status",
            program};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.cwd = dir.path();
  // A terminal library that sizes the screen itself may rewrite these.
  o.env = {{"LINES", "24"}, {"COLUMNS", "100"}, {"KV_GAME_TEST", "a b\tc"}};
  return o;
}

// The stand-in's record: every value of every key, in order.
using Record = std::map<std::string, std::vector<std::string>>;

Record record(const GameDir& dir) {
  Record r;
  std::istringstream in(dir.read("handoff.record"));
  for (std::string line; std::getline(in, line);) {
    const size_t cut = line.find_first_of("=:");
    if (cut != std::string::npos) r[line.substr(0, cut)].push_back(line.substr(cut + 1));
  }
  return r;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Descriptors above 2 that this test process itself would pass on to every
// program it starts (left open by whatever started the tests), as " 10 11".
std::string passedon() {
  std::vector<int> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    const int flags = fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0) fds.push_back(fd);
  }
  std::sort(fds.begin(), fds.end());
  std::string text;
  for (const int fd : fds) text += " " + std::to_string(fd);
  return text;
}

void addgame(const GameDir& dir, fs::perms perms = fs::perms::owner_all) {
  placegame(dir);
  fs::permissions(fs::path(dir.path()) / "krivolan.exe", perms);
}

std::string markline(char mark, const std::string& name) {
  return std::string(1, mark) + name + "\r\n";
}

// Every session here runs on 50 rows.
const Layout kLayout(50);

bool waitselected(Session& s, int num) { return waitfield(s, kLayout, num); }

TEST(Handoff, TheGameStartsInTheSelectorsPlaceWithWhatTheSelectorWasGiven) {
  GameDir dir({"CAVE1.DAT", "cave2.dat", "Lava3.Dat"});
  const std::vector<std::string> order = dir.order();
  dir.add("kvstage.stg", markline(1, order[2]) + "!");
  addgame(dir);
  dir.add("standin.status", "42");

  // The stand-in started directly by the same shell: what the game would
  // have been given without the selector in between.
  Record direct;
  {
    Session s(wrapped(dir, "./krivolan.exe", {"-dat", "direct"}));
    const auto status = s.waitexit();
    ASSERT_TRUE(status && status->exited && status->code == 42) << s.stderrtext();
    direct = record(dir);
    unlink((dir.path() + "/handoff.record").c_str());
  }

  Session s(wrapped(dir, KVSTAGE_BINARY, {}));
  ASSERT_TRUE(waitselected(s, 0)) << s.screendump();
  s.send("1");
  s.send("R");  // marked in this run
  s.send(keys::backspace);
  s.send("3");
  s.send("r");  // the remembered mark cleared in this run
  s.send(keys::backspace);
  s.send("2");
  ASSERT_TRUE(waitselected(s, 2)) << s.screendump();
  s.send(keys::enter);
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 42) << "the game's exit status is kvstage's";
  EXPECT_EQ(s.stdoutbytes(), "") << "no closing line";
  EXPECT_EQ(s.stderrtext(), "");

  const Record got = record(dir);
  ASSERT_FALSE(got.empty()) << "the stand-in game did not run";
  EXPECT_EQ(got.at("argc"), std::vector<std::string>{"3"});
  EXPECT_EQ(got.at("arg"), (std::vector<std::string>{"-dat", order[1]}));
  const std::string marks =
      markline(1, order[0]) + markline(0, order[1]) + markline(0, order[2]) + "!";
  std::ostringstream hex;
  for (const unsigned char c : marks) hex << std::hex << (c >> 4) << (c & 15);
  EXPECT_EQ(got.at("stage"), std::vector<std::string>{hex.str()}) << "marks saved before the start";
  EXPECT_EQ(got.at("env"), direct.at("env")) << "the environment changed on the way";
  EXPECT_EQ(got.at("cwd"), direct.at("cwd"));
  EXPECT_EQ(got.at("cwd"), std::vector<std::string>{fs::canonical(dir.path()).string()});
  EXPECT_EQ(got.at("fds"), std::vector<std::string>{"0 1 2" + passedon()});
  EXPECT_EQ(got.at("fds"), direct.at("fds"));
  std::istringstream fdsbefore(dir.read("fds.before"));
  for (int fd = 0; fd <= 2; ++fd) {
    std::string before;
    std::getline(fdsbefore, before);
    EXPECT_EQ(got.at("fd" + std::to_string(fd)), std::vector<std::string>{before})
        << "descriptor " << fd;
  }
  EXPECT_EQ(got.at("stdintty"), std::vector<std::string>{"1"});
  EXPECT_EQ(got.at("modes"), std::vector<std::string>{trimmed(dir.read("modes.before"))})
      << "the terminal is not in the modes it had before kvstage started";
  EXPECT_EQ(got.at("SigIgn"), direct.at("SigIgn"));
  EXPECT_EQ(got.at("SigBlk"), direct.at("SigBlk"));
}

TEST(Handoff, AGameThatCannotStartIsReportedAsAShellWould) {
  struct Case {
    const char* what;
    bool game;        // a krivolan.exe in the game directory
    fs::perms perms;  // its permissions
    bool inpath;      // a runnable krivolan.exe in a PATH directory
    int status;
    const char* reason;
  };
  const Case cases[] = {
      {"no krivolan.exe", false, fs::perms::none, false, 127, "No such file or directory"},
      {"not executable", true, fs::perms::owner_read | fs::perms::owner_write, false, 126,
       "Permission denied"},
      {"only in PATH", false, fs::perms::none, true, 127, "No such file or directory"},
  };
  for (const Case& c : cases) {
    GameDir dir({"ONE.DAT", "TWO.DAT"});
    if (c.game) addgame(dir, c.perms);
    GameDir bin({});
    if (c.inpath) addgame(bin);
    Options o = wrapped(dir, KVSTAGE_BINARY, {}, false);
    if (c.inpath) o.env.emplace_back("PATH", bin.path() + ":" + std::getenv("PATH"));
    Session s(o);
    ASSERT_TRUE(waitselected(s, 0)) << c.what << "\n" << s.screendump();
    s.send("2R");
    ASSERT_TRUE(waitselected(s, 2)) << c.what;
    s.send(keys::enter);
    const auto status = s.waitexit();
    ASSERT_TRUE(status.has_value()) << c.what << "\n" << s.screendump();
    EXPECT_TRUE(status->exited) << c.what;
    EXPECT_EQ(status->code, c.status) << c.what;
    EXPECT_EQ(s.stderrtext(), std::string("kvstage: cannot start krivolan.exe: ") + c.reason + "\n")
        << c.what;
    EXPECT_EQ(s.stdoutbytes(), "") << c.what;
    EXPECT_EQ(dir.read("kvstage.stg"),
              markline(0, dir.order()[0]) + markline(1, dir.order()[1]) + "!")
        << c.what;
    EXPECT_EQ(dir.read("modes.after"), dir.read("modes.before")) << c.what;
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "handoff.record")) << c.what << ": a game ran";
    EXPECT_FALSE(fs::exists(fs::path(bin.path()) / "handoff.record")) << c.what << ": a game ran";
  }
}

// --return: the game runs as a child, and the grid comes back as at the
// start, the level played selected and row 3 saying how the game ended.
TEST(Handoff, WithReturnTheGridComesBackAfterTheGame) {
  struct Case {
    const char* what;
    std::string game;  // a script; empty: the stand-in, ending with 9
    std::string line;  // after the level's name
  };
  const Case cases[] = {
      {"an exit status", "", ": the game ended with status 9."},
      {"a signal", "#!/bin/sh\nkill -TERM $$\n", ": the game was ended by signal 15 (SIGTERM)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameDir dir(GameDir::numbered(80, "LEV"));
    if (c.game.empty()) {
      placegame(dir);
      dir.add("standin.status", "9");
    } else {
      addprogram(dir, "krivolan.exe", c.game);
    }
    const Layout l(50);
    Options o = selector(dir);
    o.args = {"-r"};
    Session s(o);
    ASSERT_TRUE(waitready(s, l)) << s.screendump();
    s.send("70R");
    ASSERT_TRUE(waitfield(s, l, 70)) << s.screendump();
    s.send(keys::enter);
    const std::string name = dir.order()[69];
    ASSERT_TRUE(s.waitfortext(3, name + c.line)) << s.screendump() << s.stderrtext();
    ASSERT_TRUE(waitfield(s, l, 70)) << s.screendump();
    EXPECT_EQ(s.row(3), name + c.line);
    EXPECT_EQ(s.cell(1, 3).fgindex, kLightGrey);
    // Its page, with the level in the bar and its mark read back.
    const int k = (70 - 1) % l.capacity;
    EXPECT_EQ(s.text(l.column(k), l.row(k), 18), entry(70, name, 'R')) << s.screendump();
    EXPECT_TRUE(s.altscreen());
    // The next key takes the line away.
    s.send(keys::up);
    ASSERT_TRUE(waitfield(s, l, 69)) << s.screendump();
    EXPECT_EQ(s.row(3), "") << s.screendump();
    leavewithesc(s);
  }
}

// A game under --return that waits until the test lets it end, and writes
// down that it ran; before it waits it runs `first`.
void addwaitinggame(const GameDir& dir, const std::string& first) {
  addprogram(dir, "krivolan.exe",
             "#!/bin/sh\necho run >> game.runs\n" + first +
                 "\nwhile [ ! -e game.go ]; do sleep 0.02; done\nexit 0\n");
}

// Starts level 1 under --return and waits until the game runs.
void startwaitinggame(Session& s, const GameDir& dir) {
  ASSERT_TRUE(waitready(s, kLayout)) << s.screendump();
  s.send("1");
  ASSERT_TRUE(waitselected(s, 1)) << s.screendump();
  s.send(keys::enter);
  ASSERT_TRUE(s.waitfor([&] { return fs::exists(fs::path(dir.path()) / "game.runs"); }))
      << s.screendump() << s.stderrtext();
}

const std::string kEndedWell = ": the game ended with status 0.";

// The terminal is kvstage's: a game that leaves it raw, without signals,
// with kitty keyboard flags pushed and every mouse report on changes neither
// the grid that comes back (Ctrl-C still ends it) nor what the shell gets.
TEST(TerminalKept, AGameChangesNeitherTheGridsModesNorTheShells) {
  GameDir dir(GameDir::numbered(5));
  addwaitinggame(dir,
                 "stty raw -echo -isig\nprintf '\\033[>31u\\033[?1003h\\033[?1015h' > /dev/tty");
  Options o = selector(dir);
  o.kitty = true;
  o.program = "/bin/sh";
  o.args = {"-c",
            "trap : INT QUIT; stty -g > modes.before; \"$0\" \"$@\"; s=$?; "
            "stty -g > modes.after; exit $s",
            KVSTAGE_BINARY, "--return"};
  Session s(o);
  startwaitinggame(s, dir);
  dir.add("game.go");
  ASSERT_TRUE(s.waitfortext(3, dir.order()[0] + kEndedWell)) << s.screendump();
  EXPECT_TRUE(s.altscreen());
  s.send(keys::down);
  ASSERT_TRUE(waitselected(s, 2)) << s.screendump();
  s.send("\x03");  // the terminal's Ctrl-C, as the shell found it set
  const auto status = s.waitexit();
  ASSERT_TRUE(status.has_value()) << s.screendump();
  EXPECT_EQ(status->code, 128 + SIGINT);
  EXPECT_EQ(trimmed(dir.read("modes.after")), trimmed(dir.read("modes.before")));
  EXPECT_FALSE(s.altscreen());
  EXPECT_EQ(s.kittyflags(), 0) << "on the main screen";
  EXPECT_FALSE(s.mousereporting());
  EXPECT_FALSE(s.decmode(1015));
  EXPECT_FALSE(s.decmode(1006));
}

// Keys typed while the game runs were meant for it: the grid that comes
// back drops them. Neither the 3 and Enter nor the Esc acts.
TEST(TerminalKept, KeysTypedDuringTheGameAreDropped) {
  GameDir dir(GameDir::numbered(5));
  addwaitinggame(dir, "");
  Options o = selector(dir);
  o.args = {"--return"};
  Session s(o);
  startwaitinggame(s, dir);
  s.send("3\r");
  s.send(keys::esc);
  s.settle();
  dir.add("game.go");
  ASSERT_TRUE(s.waitfortext(3, dir.order()[0] + kEndedWell)) << s.screendump();
  s.settle(Millis{400});
  EXPECT_TRUE(s.running()) << "the Esc typed during the game ended kvstage";
  EXPECT_EQ(dir.read("game.runs"), "run\n") << "a second game started";
  EXPECT_EQ(field(s, kLayout), fieldfor(1));
  leavewithesc(s);
}

// A terminal resized while the game ran gets the layout for its size when
// the grid comes back, or the waiting line where it is too small, and the
// grid once it is large enough again.
TEST(TerminalKept, AResizeDuringTheGameIsLaidOutWhenTheGridComesBack) {
  const struct {
    const char* what;
    int rows;
    int cols;
  } cases[] = {{"fits", 40, 90}, {"too small", 20, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GameDir dir(GameDir::numbered(5));
    addwaitinggame(dir, "");
    Options o = selector(dir);
    o.args = {"--return"};
    Session s(o);
    startwaitinggame(s, dir);
    s.resize(c.rows, c.cols);
    dir.add("game.go");
    if (c.cols >= 80) {
      const Layout l(c.rows);
      ASSERT_TRUE(s.waitfortext(3, dir.order()[0] + kEndedWell)) << s.screendump();
      ASSERT_TRUE(waitfield(s, l, 1)) << s.screendump();
      EXPECT_EQ(s.row(l.height), kLastHelpLine);
    } else {
      const std::string waiting = "kvstage needs at least 80x";
      ASSERT_TRUE(s.waitfor([&] { return s.screendump().find(waiting) != std::string::npos; }))
          << s.screendump() << s.stderrtext();
      EXPECT_TRUE(s.running());
      s.resize(50, 80);
      ASSERT_TRUE(waitselected(s, 1)) << s.screendump();
    }
    leavewithesc(s);
  }
}

TEST(RandomPick, LandsOnlyOnMarkedLevels) {
  GameDir dir(GameDir::numbered(40));
  const std::vector<std::string> order = dir.order();
  const std::set<int> marked = {3, 17, 29, 38};
  std::string stg;
  for (int n = 1; n <= 40; ++n) {
    // A mark of 2 is not a mark for the pick.
    const char mark = marked.contains(n) ? 1 : (n % 5 == 0 ? 2 : 0);
    stg += markline(mark, order[static_cast<size_t>(n - 1)]);
  }
  dir.add("kvstage.stg", stg + "!");
  Session s(selector(dir));
  ASSERT_TRUE(waitselected(s, 0)) << s.screendump();
  s.send("12");  // an unmarked level selected first
  ASSERT_TRUE(waitselected(s, 12)) << s.screendump();
  std::set<int> seen;
  int before = 12;
  const auto shown = [&] {
    return std::atoi(field(s, kLayout).c_str() + std::strlen("Selected Level:"));
  };
  for (int press = 0; press < 30; ++press) {
    // An unmarked level is selected before each pick, so that every pick
    // shows on the screen.
    s.send("?");
    ASSERT_TRUE(s.waitfor([&] {
      const int num = shown();
      return num != before && s.cursor() == cursorfor(kLayout, num) &&
             s.cursorvisible() == (num == 0);
    })) << "press "
        << press + 1 << " selected nothing\n"
        << s.screendump();
    const int num = shown();
    ASSERT_TRUE(marked.contains(num)) << "press " << press + 1 << " selected " << num << "\n"
                                      << s.screendump();
    seen.insert(num);
    s.send("1");  // a digit after '?' starts a new number
    before = 1;
    ASSERT_TRUE(waitselected(s, before)) << s.screendump();
  }
  EXPECT_GT(seen.size(), 1U) << "thirty picks all gave the same level";
  s.send(keys::esc);
  ASSERT_TRUE(s.waitexit().has_value());
}

TEST(RandomPick, ClearsTheSelectionWhenNothingIsMarked) {
  struct Case {
    const char* what;
    char mark;  // every level's remembered mark
  };
  for (const Case& c : {Case{"no marks", 0}, Case{"only marks of 2", 2}}) {
    GameDir dir(GameDir::numbered(8));
    std::string stg;
    for (const std::string& name : dir.order()) stg += markline(c.mark, name);
    dir.add("kvstage.stg", stg + "!");
    Session s(selector(dir));
    ASSERT_TRUE(waitselected(s, 0)) << c.what << "\n" << s.screendump();
    s.send("5");
    ASSERT_TRUE(waitselected(s, 5)) << c.what;
    s.send("?");
    EXPECT_TRUE(waitselected(s, 0)) << c.what << "\n" << s.screendump();
    s.send("?");
    s.settle();
    EXPECT_EQ(field(s, kLayout), fieldfor(0)) << c.what;
    s.send(keys::esc);
    const auto status = s.waitexit();
    ASSERT_TRUE(status.has_value()) << c.what;
    EXPECT_EQ(status->code, 147) << c.what;
  }
}

}  // namespace
}  // namespace kvstage::e2e
