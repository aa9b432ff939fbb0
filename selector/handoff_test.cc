// Enter on a selected level, through the whole selector with test seams.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/markplace.h"
#include "catalogue/playrecord.h"
#include "process/launcher.h"
#include "screen/console/console.h"
#include "screen/console/keys.h"
#include "selector/gameprogram.h"
#include "selector/run.h"
#include "system/directory.h"
#include "tests/gamedir.h"
#include "tests/support/catalogue.h"
#include "tests/support/listeddirectory.h"
#include "tests/support/memorylastplayed.h"
#include "tests/support/memorystagestore.h"
#include "tests/support/screentext.h"
#include "tests/support/scriptedterminal.h"

namespace kvstage {
namespace {

int64_t fixedclock() { return 1; }

// A stream whose bytes the test can read back.
class Capture {
 public:
  // open_memstream is given the addresses of buf_ and len_, which is why both are declared before
  // file_: members are set up in the order of declaration, and their initial values must be in
  // place before the stream is opened.
  Capture() : file_(open_memstream(&buf_, &len_)) {}
  ~Capture() {
    // Closing comes first: the stream may still write to or move its buffer until then, and after
    // fclose the buffer is the caller's to free.
    std::fclose(file_);
    std::free(buf_);
  }
  // A copy would close the same stream and free the same buffer a second time.
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  FILE* file() const { return file_; }
  std::string text() {
    // buf_ and len_ are only up to date after a flush. The stream stays open, so the text can also
    // be read in the middle of a run, as an onlaunch hook does, and again at its end.
    std::fflush(file_);
    return std::string(buf_, len_);
  }

 private:
  char* buf_ = nullptr;
  size_t len_ = 0;
  FILE* file_;
};

// Takes note of every launch and of the state of the run at that moment, then
// fails with the errno it was given, as a launch that does not start does.
// Every program file is of the kind it is told.
class RecordingLauncher : public Launcher {
 public:
  RecordingLauncher(const MemoryStageStore& store, const ScriptedTerminal& terminal)
      : store_(store), terminal_(terminal) {}

  ProgramKind kindof(const std::string& file) override {
    kindasked.push_back(file);
    return kind;
  }
  // A real replacement of the process does not return when it succeeds. This one fails with
  // `error` after taking its notes, so control comes back to the selector and the test can look at
  // the exit status and the message.
  Failure replace(const char* path, char* const argv[]) override {
    record(path, argv);
    return Failure{error, FailStep::exec};
  }
  // A variable that is not in the map reads as the empty string, so unset and empty look the same
  // to the selector here.
  std::string variable(const char* name) const override {
    const auto found = variables.find(name);
    return found != variables.end() ? found->second : "";
  }
  Failure execpath(const char* name, char* const argv[]) override {
    searched = true;
    record(name, argv);
    return searchfailure;
  }
  // As DOSBox would: runs the batch on the drive mounted as Y:, which writes
  // `errorlevel` to its status file where one is given.
  ChildEnd runchild(const char* name, char* const argv[], const ChildSetup& setup) override {
    // Counts these launches apart from `calls`, which record() raises for a child and for a
    // replacement alike. A native game under --return comes through here too; it has no MOUNT
    // argument, so the loop below does nothing for it.
    ++children;
    searched = setup.search;
    output = setup.output != nullptr ? std::optional<std::string>(setup.output) : std::nullopt;
    record(name, argv);
    // Called after the notes are taken and before a status file is written, and left out when the
    // test says the child did not start.
    if (childend.started && setup.started) setup.started();
    for (const std::string& a : args) {
      if (!a.starts_with("MOUNT Y ")) continue;
      // Skips the eight characters of "MOUNT Y " to leave the directory. The unmounting argument,
      // "MOUNT -u Y >NUL", does not start that way and is passed over.
      drive = a.substr(8);
      // The batch has to be read now, because the selector removes the directory once the child
      // has ended. Binary mode keeps its line ends as they were written.
      std::ifstream in(drive + "/KVSTAGE.BAT", std::ios::binary);
      batch = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      // With neither field set no STATUS.TXT appears, which is how a test plays a DOSBox that
      // ended before the game. With both set statustext wins, since opening the file again empties
      // it.
      if (errorlevel) std::ofstream(drive + "/STATUS.TXT") << *errorlevel << "\r\n";
      if (statustext) std::ofstream(drive + "/STATUS.TXT") << *statustext;
    }
    return childend;
  }
  // Returns instead of ending the process, so run() goes on to give a status. Whether the drive
  // still exists is looked up at this very moment, as a real signal would leave no later chance to
  // remove it.
  void endbysignal(int sig) override {
    endedby = sig;
    drivelefttoend = !drive.empty() && std::filesystem::exists(drive);
  }

  ProgramKind kind = ProgramKind::native;
  std::vector<std::string> kindasked;
  // A display is there by default, so that Enter on a DOS game is not first answered with the
  // question about drawing in the terminal. A test of that question replaces the whole map.
  std::map<std::string, std::string> variables = {{"DISPLAY", ":0"}};
  Failure searchfailure{ENOENT, FailStep::search};
  bool searched = false;
  ChildEnd childend{true};
  std::optional<int> errorlevel;
  std::optional<std::string> statustext;  // written as it is, in errorlevel's place
  int children = 0;
  // Where the child's output was sent: "/dev/null" when no log can be kept, and none when the
  // output stays in the terminal.
  std::optional<std::string> output;
  std::string drive;  // the directory mounted as Y:
  std::string batch;  // its batch, as the child found it
  int endedby = 0;
  bool drivelefttoend = false;  // the private drive was still there at endbysignal

 private:
  void record(const char* path, char* const argv[]) {
    ++calls;
    program = path;
    args.clear();
    for (char* const* a = argv; *a != nullptr; ++a) args.emplace_back(*a);
    // These are copies of the values at launch. The terminal and the store can change afterwards,
    // so the tests compare with these where the order matters.
    stageatlaunch = store_.bytes();
    terminalentered = terminal_.entered();
    terminalleaves = terminal_.leaves();
    // Runs after the state above has been copied, so the hook cannot disturb it, and before the
    // launch fails, so it sees the error stream without the message of that failure.
    if (onlaunch) onlaunch();
    if (watched != nullptr) {
      char buf[64] = {};
      // Reads through the descriptor, past the stream's own buffer, so it finds just what has
      // already been flushed to the file. pread starts at offset 0 and leaves the file position
      // alone.
      const ssize_t n = pread(fileno(watched), buf, sizeof buf - 1, 0);
      watchedatlaunch = std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    }
  }

 public:
  // ENOENT unless a test says otherwise, so a plain run that replaces the process ends with 127.
  int error = ENOENT;
  FILE* watched = nullptr;  // a buffered stream whose file is read at launch
  std::function<void()> onlaunch;

  int calls = 0;
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> stageatlaunch;
  // This and the count below start at values that a proper hand-off does not leave, so a test that
  // expects the terminal given back also fails if no launch was recorded.
  bool terminalentered = true;
  int terminalleaves = -1;
  std::string watchedatlaunch;

 private:
  const MemoryStageStore& store_;
  const ScriptedTerminal& terminal_;
};

// The names with the game program among them.
std::vector<std::string> withgame(std::vector<std::string> names) {
  names.emplace_back(kGameProgram);
  return names;
}

// The selector over a listed directory, a stage mark file in memory and keys
// from a script; after the script an Esc arrives. The directory holds the
// game program unless it lists `names` as they stand.
class Selector {
 public:
  // Without a stage file the store starts as if there were none. With `game` false the names are
  // listed untouched, which lets a test choose the case, the place or the absence of the game
  // program.
  Selector(std::vector<std::string> names, const std::deque<uint16_t>& keys,
           std::optional<std::string> stagefile = std::nullopt, bool game = true)
      : terminal(50, keys),
        directory(game ? withgame(std::move(names)) : std::move(names)),
        store(stagefile ? MemoryStageStore(*stagefile) : MemoryStageStore()) {}

  int run() { return run(false, nullptr); }

  // With --return or not, and the play record given.
  int run(bool returntogrid, PlayRecorder* played) {
    // The three structs live on this stack frame and refer to the members of this object, so they
    // are good for the length of the runselector call. `played` may be null, which means no play
    // record; the last level played is kept in memory in either case.
    const Streams streams{console, out.file(), err.file()};
    const Stores stores{directory, store, &lastplayed, played};
    const GameStart game{launcher, fixedclock, returntogrid};
    return runselector(streams, stores, game);
  }

  // The order of the members matters: console takes the terminal, and launcher takes the store and
  // the terminal, by reference, so these must be built first and destroyed last.
  ScriptedTerminal terminal;
  Console console{terminal};
  ListedDirectory directory;
  MemoryStageStore store;
  RecordingLauncher launcher{store, terminal};
  MemoryLastPlayed lastplayed;
  Capture out;
  Capture err;
};

// Turns each character into a key press, with \r as Enter and \b as Backspace. The cast to uint8_t
// keeps a character above 127 from turning into a negative number on the way.
std::deque<uint16_t> typed(const std::string& chars) {
  std::deque<uint16_t> keys;
  for (const char c : chars) keys.push_back(charkey(static_cast<uint8_t>(c)));
  return keys;
}

// One line of a stage mark file.
std::string markline(char mark, const std::string& name) {
  return std::string(1, mark) + name + "\r\n";
}

// Levels are numbered from 1 in this order, so typing 2 selects Cave2.DAT. The mixed cases show
// whether a name reaches the game as it is listed.
const std::vector<std::string> kLevels = {"cave1.dat", "Cave2.DAT", "ABCDEFGH.DAT", "x.Dat"};

TEST(Handoff, StartsTheGameWithTheSelectedLevelsNameAsListed) {
  struct Case {
    const char* how;
    std::deque<uint16_t> keys;
    std::optional<std::string> stagefile;
    const char* name;
  };
  // Four presses of Down go from no selection to level 4. The random pick has one possible answer,
  // as x.Dat is the one marked level in its stage file. The last case sends a key code other than
  // kKeyEnter's usual form whose low byte is still a carriage return.
  const Case cases[] = {
      {"typed number", typed("2\r"), std::nullopt, "Cave2.DAT"},
      {"a twelve-byte name", typed("3\r"), std::nullopt, "ABCDEFGH.DAT"},
      {"browsed", {kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyEnter}, std::nullopt, "x.Dat"},
      {"picked at random", typed("?\r"), std::string("\x01x.Dat\r\n!"), "x.Dat"},
      {"Ctrl-M", {charkey('1'), 0x320D}, std::nullopt, "cave1.dat"},
  };
  for (const Case& c : cases) {
    Selector s(kLevels, c.keys, c.stagefile);
    s.run();
    ASSERT_EQ(s.launcher.calls, 1) << c.how;
    EXPECT_EQ(s.launcher.program, "krivolan.exe") << c.how;
    EXPECT_EQ(s.launcher.args, (std::vector<std::string>{"krivolan.exe", "-dat", c.name})) << c.how;
  }
}

// Backspace takes the typed number back, so the next digit begins a new one: 1 and R mark the
// first level, 3 and R clear the third, and 2 with Enter starts the second. The saved file has a
// line for each listed level in list order, also for the two that the old file did not name.
TEST(Handoff, SavesTheMarksAndGivesTheTerminalBackBeforeTheLaunch) {
  // Level 1 marked now, level 3's remembered mark cleared, level 4's kept.
  Selector s(kLevels, typed("1R\b3R\b2\r"),
             markline(1, "ABCDEFGH.DAT") + markline(1, "x.Dat") + "!");
  s.run();
  ASSERT_EQ(s.launcher.calls, 1);
  EXPECT_EQ(s.launcher.args.back(), "Cave2.DAT");
  EXPECT_EQ(s.launcher.stageatlaunch, markline(1, "cave1.dat") + markline(0, "Cave2.DAT") +
                                          markline(0, "ABCDEFGH.DAT") + markline(1, "x.Dat") + "!");
  EXPECT_FALSE(s.launcher.terminalentered);
  EXPECT_EQ(s.launcher.terminalleaves, 1);
}

// The selector is not told of this stream, so the text can only reach the file if the selector
// flushes the open streams before it launches. Without that, replacing the process would lose
// whatever is still buffered.
TEST(Handoff, FlushesBufferedOutputBeforeTheLaunch) {
  FILE* pending = std::tmpfile();
  ASSERT_NE(pending, nullptr);
  // Full buffering with room for 4096 bytes keeps the seven bytes of "pending" out of the file
  // until a flush. setvbuf must come before the first write to the stream.
  ASSERT_EQ(setvbuf(pending, nullptr, _IOFBF, 4096), 0);
  std::fputs("pending", pending);
  Selector s(kLevels, typed("1\r"));
  s.launcher.watched = pending;
  s.run();
  EXPECT_EQ(s.launcher.watchedatlaunch, "pending");
  std::fclose(pending);
}

// Follows the shell's convention: 127 for a program that is not there, 126 for one that is there
// but cannot be run. The key R changes a mark, so there is something to save and the count of
// writes means something.
TEST(Handoff, AFailedLaunchSaysWhyAndEndsAsAShellWould) {
  struct Case {
    int error;
    int status;
  };
  const Case cases[] = {{ENOENT, 127}, {EACCES, 126}, {ENOEXEC, 126}, {ETXTBSY, 126}, {E2BIG, 126}};
  for (const Case& c : cases) {
    Selector s(kLevels, typed("4R\r"));
    s.launcher.error = c.error;
    EXPECT_EQ(s.run(), c.status) << std::strerror(c.error);
    EXPECT_EQ(s.err.text(),
              std::string("kvstage: cannot start krivolan.exe: ") + std::strerror(c.error) + "\n");
    EXPECT_EQ(s.out.text(), "") << "no closing line after a failed launch";
    // Saved once, before the launch, and never again; the terminal not taken
    // over again.
    EXPECT_EQ(s.launcher.calls, 1);
    EXPECT_EQ(s.store.writes(), 1);
    EXPECT_EQ(s.store.bytes(), s.launcher.stageatlaunch);
    EXPECT_FALSE(s.terminal.entered());
    EXPECT_EQ(s.terminal.leaves(), 1);
  }
}

// Marks that could not be kept are named before the game is started, after
// the terminal is given back.
TEST(Handoff, NamesMarksThatCouldNotBeKeptBeforeTheLaunch) {
  struct Case {
    const char* what;
    std::string typed;
    std::string said;
  };
  // The store refuses to write in both cases. The message appears only where a mark was changed,
  // and in both the game is started all the same.
  const Case cases[] = {
      {"a mark set", "4R\r",
       "kvstage: the marks could not be saved in kvstage.stg: " +
           std::string(std::strerror(EACCES)) + "\n"},
      {"nothing changed", "4\r", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Selector s(kLevels, typed(c.typed));
    s.store.failwith(EACCES);
    std::string saidatlaunch;
    // Taken at launch because the launch then fails and adds its own line to the same stream, so
    // the text at the end of the run would not tell which came first.
    s.launcher.onlaunch = [&] { saidatlaunch = s.err.text(); };
    s.run();
    ASSERT_EQ(s.launcher.calls, 1);
    EXPECT_EQ(s.launcher.args.back(), "x.Dat");
    EXPECT_EQ(saidatlaunch, c.said);
    EXPECT_EQ(s.launcher.terminalleaves, 1);
    EXPECT_FALSE(s.launcher.terminalentered);
  }
}

TEST(Handoff, EnterWithNoLevelSelectedStartsNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::deque<uint16_t> keys;
  };
  // In each case Enter finds no selection and is ignored, and the Esc after the script ends the
  // run with the closing line. The fourth case shows that '?' gives up the selected level 2 when
  // there is no marked level to pick from.
  const Case cases[] = {
      {"nothing selected yet", kLevels, typed("\r")},
      {"selection taken back", kLevels, typed("3\b\r")},
      {"browsed up to none", kLevels, {kKeyDown, kKeyUp, kKeyEnter}},
      {"'?' with nothing marked", kLevels, typed("2?\r")},
      {"no level files", {}, typed("1\r")},
  };
  for (const Case& c : cases) {
    Selector s(c.names, c.keys);
    EXPECT_EQ(s.run(), kAbortStatus) << c.what;
    EXPECT_EQ(s.launcher.calls, 0) << c.what;
    EXPECT_EQ(s.out.text(), kClosingLine) << c.what;
  }
}

TEST(Handoff, StartsTheGameAsFoundInTheDirectory) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    const char* started;  // null: nothing started, as no game is there
  };
  // The exact name wins wherever it stands in the listing; without it the first name that differs
  // only in case is taken. Names that merely begin like the game's, or stop short of it, do not
  // count.
  const Case cases[] = {
      {"in upper case", {"a.dat", "KRIVOLAN.EXE"}, "KRIVOLAN.EXE"},
      {"the exact name after another case",
       {"Krivolan.Exe", "a.dat", "krivolan.exe"},
       "krivolan.exe"},
      {"the first of two cases", {"Krivolan.Exe", "a.dat", "KRIVOLAN.EXE"}, "Krivolan.Exe"},
      {"none", {"a.dat", "krivolan.exe.dat", "krivolan.ex"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Selector s(c.names, typed("1R\r"), std::nullopt, false);
    const int status = s.run();
    EXPECT_EQ(s.store.writes(), 1) << "marks saved before the start";
    EXPECT_FALSE(s.terminal.entered());
    // With no game in the directory the launcher is not asked for anything, yet the marks are
    // saved and the terminal is given back, and the status is that of a missing program.
    if (c.started == nullptr) {
      EXPECT_EQ(status, 127);
      EXPECT_EQ(s.launcher.calls, 0);
      EXPECT_EQ(s.err.text(), "kvstage: cannot start krivolan.exe: No such file or directory\n");
      continue;
    }
    ASSERT_EQ(s.launcher.calls, 1);
    // Just one file is examined for its kind: the one then started.
    EXPECT_EQ(s.launcher.kindasked, std::vector<std::string>{c.started});
    EXPECT_EQ(s.launcher.program, c.started);
    // The first argument stays krivolan.exe even when the file started is spelled in another case;
    // the spelling found is used for the path and in the message.
    EXPECT_EQ(s.launcher.args, (std::vector<std::string>{"krivolan.exe", "-dat", "a.dat"}));
    EXPECT_EQ(s.err.text(),
              std::string("kvstage: cannot start ") + c.started + ": No such file or directory\n");
  }
}

TEST(Handoff, ADosGameStartsInTheEmulatorOnTheLevel) {
  struct Case {
    const char* what;
    std::string game;
    std::string emulator;  // KVSTAGE_DOSBOX
    std::vector<std::string> words;
    std::deque<uint16_t> keys;
    const char* level;
  };
  // An empty KVSTAGE_DOSBOX means dosbox. Otherwise the value is split at spaces, where leading,
  // trailing and repeated ones give no empty words: " dosbox  -fullscreen " becomes the program
  // dosbox and one option, put before the selector's own arguments.
  const Case cases[] = {
      {"Enter", "KRIVOLAN.EXE", "", {"dosbox"}, typed("2\r"), "Cave2.DAT"},
      {"a name of eight and three", "Krivolan.Exe", "", {"dosbox"}, typed("3\r"), "ABCDEFGH.DAT"},
      {"the emulator named",
       "krivolan.exe",
       "/opt/dosx/run",
       {"/opt/dosx/run"},
       typed("4\r"),
       "x.Dat"},
      {"with options",
       "krivolan.exe",
       " dosbox  -fullscreen ",
       {"dosbox", "-fullscreen"},
       typed("4\r"),
       "x.Dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> names = kLevels;
    names.push_back(c.game);
    Selector s(names, c.keys, std::nullopt, false);
    s.launcher.kind = ProgramKind::dos;
    s.launcher.variables["KVSTAGE_DOSBOX"] = c.emulator;
    s.launcher.errorlevel = 0;
    EXPECT_EQ(s.run(), 0);
    ASSERT_EQ(s.launcher.children, 1);
    EXPECT_TRUE(s.launcher.searched);
    EXPECT_EQ(s.launcher.program, c.words[0]);
    std::vector<std::string> want = c.words;
    // The order of the commands matters: Y is released, then the private directory is mounted
    // there, then the batch on it is run. The game and the level do not appear here, since they
    // are written into the batch.
    want.insert(want.end(), {"-userconf", "-c", "MOUNT -u Y >NUL", "-c",
                             "MOUNT Y " + s.launcher.drive, "-c", "Y:\\KVSTAGE.BAT"});
    EXPECT_EQ(s.launcher.args, want);
    EXPECT_TRUE(s.launcher.drive.starts_with("/tmp/kvstage-")) << s.launcher.drive;
    // The batch names the game as the directory spells it, unlike the fixed first argument that a
    // native game gets.
    EXPECT_EQ(s.launcher.batch, dosbatch(c.game, c.level));
    EXPECT_FALSE(std::filesystem::exists(s.launcher.drive)) << "the drive is left behind";
    EXPECT_FALSE(s.launcher.terminalentered);
  }
}

// Once the batch has left an errorlevel, that number is the exit status and DOSBox's own 3 is
// ignored. The values run up to 255, the largest that an exit status can carry.
TEST(Handoff, TheGamesErrorlevelIsTheStatus) {
  for (const int level : {0, 7, 42, 255}) {
    Selector s({"A.DAT"}, typed("1\r"), std::nullopt, false);
    // Lists the game in upper case in place of what the constructor was given. This must happen
    // before run(), which passes the directory on.
    s.directory = ListedDirectory({"A.DAT", "KRIVOLAN.EXE"});
    s.launcher.kind = ProgramKind::dos;
    s.launcher.errorlevel = level;
    s.launcher.childend.status = 3;  // DOSBox's own, which does not count
    EXPECT_EQ(s.run(), level);
    EXPECT_EQ(s.err.text(), "Playing A.DAT in DOSBox.\n");
  }
}

TEST(Handoff, ADosboxThatEndsBeforeTheGameIsReported) {
  struct Case {
    const char* what;
    int dosboxstatus;
    bool statedir;
    int status;
    std::string said;
  };
  // The launcher writes no status file here. DOSBox's own status is then passed on, but a 0
  // becomes 1, so that a game whose end was not seen does not count as a success.
  const Case cases[] = {
      {"DOSBox's status 0", 0, false, 1,
       "Playing A.DAT in DOSBox.\nkvstage: DOSBox ended before KRIVOLAN.EXE did; no log was "
       "kept\n"},
      {"DOSBox's own status", 3, false, 3,
       "Playing A.DAT in DOSBox.\nkvstage: DOSBox ended before KRIVOLAN.EXE did; no log was "
       "kept\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Selector s({"A.DAT"}, typed("1\r"), std::nullopt, false);
    s.directory = ListedDirectory({"A.DAT", "KRIVOLAN.EXE"});
    s.launcher.kind = ProgramKind::dos;
    s.launcher.childend.status = c.dosboxstatus;
    EXPECT_EQ(s.run(), c.status);
    EXPECT_EQ(s.err.text(), c.said);
    EXPECT_EQ(s.launcher.output, "/dev/null");
  }
}

TEST(Handoff, AnEmulatorThatDoesNotStartIsReported) {
  struct Case {
    Failure failure;
    std::string emulator;
    int status;
    std::string said;
  };
  const std::string needs =
      "kvstage: KRIVOLAN.EXE is a DOS program and needs DOSBox: install the dosbox package, or "
      "name the emulator in KVSTAGE_DOSBOX\n";
  const std::string named = "kvstage: KVSTAGE_DOSBOX names /no/emu, which cannot be found\n";
  // The step that failed decides, not the error alone: ENOENT from the search gives 127 and
  // advice, while ENOENT from the exec, where a program was found but would not run, gives 126 and
  // the system's message. For a named emulator the message gives the first word without its
  // options, so "/no/emu -x" is reported as /no/emu.
  const Case cases[] = {
      {{ENOENT, FailStep::search}, "", 127, needs},
      {{ENOTDIR, FailStep::search}, "", 127, needs},
      {{ENOENT, FailStep::search}, "/no/emu -x", 127, named},
      {{EACCES, FailStep::exec},
       "",
       126,
       "kvstage: cannot start dosbox: " + std::string(std::strerror(EACCES)) + "\n"},
      {{ENOENT, FailStep::exec},
       "",
       126,
       "kvstage: cannot start dosbox: " + std::string(std::strerror(ENOENT)) + "\n"},
      {{ENOEXEC, FailStep::exec},
       "/no/emu",
       126,
       "kvstage: cannot start /no/emu: " + std::string(std::strerror(ENOEXEC)) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.failure.error));
    std::vector<std::string> names = kLevels;
    names.push_back("KRIVOLAN.EXE");
    Selector s(names, typed("1R\r"), std::nullopt, false);
    s.launcher.kind = ProgramKind::dos;
    s.launcher.variables["KVSTAGE_DOSBOX"] = c.emulator;
    s.launcher.childend = ChildEnd{false, c.failure};
    EXPECT_EQ(s.run(), c.status);
    EXPECT_EQ(s.err.text(), c.said);
    EXPECT_EQ(s.out.text(), "");
    EXPECT_EQ(s.launcher.stageatlaunch, markline(1, "cave1.dat") + markline(0, "Cave2.DAT") +
                                            markline(0, "ABCDEFGH.DAT") + markline(0, "x.Dat") +
                                            "!");
    EXPECT_EQ(s.store.writes(), 1);
    EXPECT_FALSE(s.terminal.entered());
  }
}

// A Windows program takes the native path, with the same arguments and no search for an emulator,
// because the system may be set up to run it. The refusal gets a wording of its own.
TEST(Handoff, AWindowsGameIsTriedAndNamedWhenRefused) {
  Selector s(kLevels, typed("1\r"));
  s.launcher.kind = ProgramKind::windows;
  s.launcher.error = ENOEXEC;
  EXPECT_EQ(s.run(), 126);
  EXPECT_FALSE(s.launcher.searched);
  EXPECT_EQ(s.launcher.program, "krivolan.exe");
  EXPECT_EQ(s.launcher.args, (std::vector<std::string>{"krivolan.exe", "-dat", "cave1.dat"}));
  EXPECT_EQ(s.err.text(),
            "kvstage: krivolan.exe is a Windows program and cannot be started here: " +
                std::string(std::strerror(ENOEXEC)) + "\n");
}

// Row 3's text on the screen last shown, up to the page line's column.
std::string rowthree(const Selector& s) {
  return rowtext(*s.terminal.lastshown(), 3).substr(0, 49);
}

TEST(Handoff, ADosGameIsNotGivenANameDosCannotOpen) {
  const std::vector<std::string> levels = {"OK.DAT", "A>B.DAT", "A.B.DAT"};
  const std::string note = "A>B.DAT: DOS cannot open this name.";
  struct Case {
    const char* what;
    std::vector<InputEvent> input;  // after "2"
    std::string shown;              // row 3 when the script ends
    int selected;
  };
  const KeyPress enter{kKeyEnter};
  // The note stays until the next key; a resize redraws the screen and leaves it there, while a
  // key that does nothing else, or a click, removes it. A second Enter is refused like the first,
  // for this is no question that can be answered. A>B.DAT fails for its '>' and A.B.DAT for its
  // second dot.
  const Case cases[] = {
      {"Enter", {enter}, note, 2},
      {"Enter twice", {enter, enter}, note, 2},
      {"the next key", {enter, KeyPress{kKeyLeft}}, "", 1},
      {"a key that changes nothing", {enter, KeyPress{charkey('x')}}, "", 2},
      {"a click beside the grid", {enter, MouseClick{79, 20, 100}}, "", 2},
      {"a resize, which is no key", {enter, Resize{50, 80}}, note, 2},
      {"another name refused",
       {enter, KeyPress{kKeyDown}, enter},
       "A.B.DAT: DOS cannot open this name.",
       3},
      {"over the find line", {KeyPress{charkey('/')}, KeyPress{charkey('>')}, enter}, note, 2},
      {"the find line back at the next key",
       {KeyPress{charkey('/')}, KeyPress{charkey('>')}, enter, KeyPress{kKeyUp}},
       "Find: >",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Selector s(levels, typed("2"));
    for (const InputEvent& e : c.input) s.terminal.arrive(e);
    // A signal ends the script: an Esc would first close an open find line.
    s.terminal.stopwith(SIGTERM);
    s.launcher.kind = ProgramKind::dos;
    EXPECT_EQ(s.run(), 128 + SIGTERM);
    EXPECT_EQ(s.launcher.calls, 0);
    // The rest of the row must be blank: the note on A>B.DAT has 35 characters, so 14 spaces
    // follow it. This also catches a remainder of the find line under a shorter note.
    EXPECT_EQ(rowthree(s), c.shown + std::string(49 - c.shown.size(), ' '));
    // The condition on the closing full stop limits the colour check to the notes; the empty row
    // and the find line are passed over.
    for (int x = 1; c.shown.ends_with(".") && x <= static_cast<int>(c.shown.size()); ++x) {
      EXPECT_EQ(s.terminal.lastshown()->at(x, 3).colour, 12) << "column " << x;
    }
    const std::string field = rowtext(*s.terminal.lastshown(), 45).substr(49, 19);
    // The number is set to the right in three places, so a single digit has three spaces before it
    // and the field has 19 characters, as it has with 250.
    EXPECT_EQ(field, "Selected Level:   " + std::to_string(c.selected));
    EXPECT_EQ(s.store.writes(), 1) << "saved only at the signal that ended the script";
    EXPECT_EQ(s.err.text(), "");
  }
}

// The note covers the open find line, so the cursor does not stand in the
// note's text: it stands hidden on the level in the bar, and goes back after
// the find text when the line comes back.
TEST(Handoff, TheNoteOverTheFindLineLeavesTheCursorOnTheBar) {
  for (const bool more : {false, true}) {
    SCOPED_TRACE(more ? "then the next key" : "the note");
    Selector s({"OK.DAT", "A>B.DAT"}, typed("2"));
    for (const char c : std::string("/>")) s.terminal.arrive(KeyPress{charkey(c)});
    s.terminal.arrive(KeyPress{kKeyEnter});
    if (more) s.terminal.arrive(KeyPress{kKeyUp});
    s.terminal.stopwith(SIGTERM);
    s.launcher.kind = ProgramKind::dos;
    EXPECT_EQ(s.run(), 128 + SIGTERM);
    const TextScreen& shown = *s.terminal.lastshown();
    EXPECT_EQ(shown.cursorvisible, more);
    EXPECT_EQ(shown.cursorx, more ? 8 : 1);
    EXPECT_EQ(shown.cursory, more ? 3 : 5);
  }
}

// A refusal leaves the selector running and saves nothing: Up moves on to OK.DAT, and that level
// then starts with the one write that belongs to a start.
TEST(Handoff, AfterARefusedNameAnotherLevelStarts) {
  Selector s({"OK.DAT", "A+B.DAT"}, {charkey('2'), kKeyEnter, kKeyUp, kKeyEnter});
  s.launcher.kind = ProgramKind::dos;
  s.run();
  ASSERT_EQ(s.launcher.calls, 1);
  EXPECT_EQ(s.launcher.batch, dosbatch("krivolan.exe", "OK.DAT"));
  EXPECT_EQ(s.store.writes(), 1) << "saved once, for the start";
}

// The limits on names hold for DOS games alone. A native game gets the name as one argument, so
// the '>' has no special meaning on the way.
TEST(Handoff, ANativeGameTakesAnyLevelName) {
  Selector s({"A>B.DAT"}, typed("1\r"));
  s.run();
  ASSERT_EQ(s.launcher.calls, 1);
  EXPECT_EQ(s.launcher.args, (std::vector<std::string>{"krivolan.exe", "-dat", "A>B.DAT"}));
}

// The last level played: kept when the game starts, after the marks are
// saved and before the launch; selected at the next start.
TEST(LastPlayed, IsKeptAfterTheMarksAndBeforeTheGame) {
  Selector sel(kLevels, {charkey('2'), charkey('R'), kKeyEnter});
  std::optional<std::string> marksatkeep;
  int launchesatkeep = -1;
  // No level was kept before, so there is none to put back after the failed launch and the hook's
  // notes come from the keep before it. The starting values, none and -1, show if the hook did not
  // run.
  sel.lastplayed.onkeep = [&] {
    marksatkeep = sel.store.bytes();
    launchesatkeep = sel.launcher.calls;
  };
  sel.run();
  EXPECT_EQ(sel.lastplayed.kept(), std::vector<std::string>{"Cave2.DAT"});
  ASSERT_TRUE(marksatkeep.has_value()) << "kept before the marks were saved";
  EXPECT_NE(marksatkeep->find(markline(1, "Cave2.DAT")), std::string::npos);
  EXPECT_EQ(launchesatkeep, 0) << "kept after the launch";
  EXPECT_EQ(sel.launcher.calls, 1);
}

TEST(LastPlayed, EscKeepsNothing) {
  Selector sel(kLevels, {charkey('3')});
  sel.lastplayed = MemoryLastPlayed(std::string("x.Dat"));
  EXPECT_EQ(sel.run(), 147);
  EXPECT_TRUE(sel.lastplayed.kept().empty());
  EXPECT_EQ(sel.lastplayed.name(), "x.Dat");
}

TEST(LastPlayed, TheNextStartSelectsItWhereItIsStillListed) {
  // Enter is the first key, so a game starts only if the kept level was already selected.
  // Otherwise Enter does nothing and the Esc after the script ends the run with 147. An exact name
  // is looked for through the whole list before one in another case is accepted, and then the
  // first such name is taken.
  const struct {
    const char* what;
    std::vector<std::string> levels;
    std::optional<std::string> kept;
    std::string started;  // by Enter at once; empty: Enter does nothing
  } cases[] = {
      {"the same name", kLevels, "ABCDEFGH.DAT", "ABCDEFGH.DAT"},
      {"letters in another case", kLevels, "X.DAT", "x.Dat"},
      {"the exact name before a folded one", {"a.dat", "A.DAT"}, "A.DAT", "A.DAT"},
      {"a folded one where none is exact", {"a.dat", "A.DAT"}, "A.Dat", "a.dat"},
      {"no longer listed", kLevels, "GONE.DAT", ""},
      {"a name that only starts the same", kLevels, "cave", ""},
      {"nothing kept", kLevels, std::nullopt, ""},
      {"no levels", {}, "cave1.dat", ""},
  };
  for (const auto& c : cases) {
    Selector sel(c.levels, {kKeyEnter});
    sel.lastplayed = MemoryLastPlayed(c.kept);
    const int status = sel.run();
    if (c.started.empty()) {
      EXPECT_EQ(status, 147) << c.what;
      EXPECT_EQ(sel.launcher.calls, 0) << c.what;
    } else {
      ASSERT_EQ(sel.launcher.calls, 1) << c.what;
      EXPECT_EQ(sel.launcher.args, (std::vector<std::string>{kGameProgram, "-dat", c.started}))
          << c.what;
    }
  }
}

TEST(LastPlayed, ItsPageAndFieldShowAtStart) {
  std::vector<std::string> names;
  for (int i = 1; i <= 300; ++i) names.push_back("L" + std::to_string(i) + ".DAT");
  Selector sel(names, {});
  sel.lastplayed = MemoryLastPlayed(std::string("L250.DAT"));
  sel.terminal.stopwith(SIGTERM);  // ends the run at the first read, as it stands
  sel.run();
  ASSERT_TRUE(sel.terminal.lastshown().has_value());
  const TextScreen& shown = *sel.terminal.lastshown();
  EXPECT_EQ(rowtext(shown, 45).substr(49, 19), "Selected Level: 250");
  // 160 levels a page: level 250 is the 90th of the second page, in its
  // third grid column.
  EXPECT_EQ(rowtext(shown, 4 + 9).substr(40, 18), "250     L250.DAT  ");
  EXPECT_EQ(shown.at(45, 13).colour, 10) << "highlighted";
}

// Failing to keep the level costs a message and nothing more. The text is compared at its start
// only, since the launch that follows fails too and adds its own line.
TEST(LastPlayed, OneThatCannotBeKeptIsSaidAndTheGameStartsAllTheSame) {
  Selector sel(kLevels, {charkey('1'), kKeyEnter});
  sel.lastplayed.failwith(ENOTDIR);
  sel.run();
  EXPECT_EQ(sel.launcher.calls, 1) << "the launch goes on";
  EXPECT_TRUE(sel.launcher.terminalleaves > 0 || !sel.launcher.terminalentered);
  EXPECT_TRUE(sel.err.text().starts_with(
      "kvstage: the last level played could not be kept in /state/kvstage: " +
      std::string(std::strerror(ENOTDIR)) + "\n"))
      << sel.err.text();
}

}  // namespace
}  // namespace kvstage

namespace kvstage {
namespace {

// Row 3's whole text on the screen last shown.
std::string wholerowthree(const Selector& s) { return rowtext(*s.terminal.lastshown(), 3); }

TEST(DosDisplay, WithoutOneEnterAsksAgainBeforeDosboxDrawsInTheTerminal) {
  const std::string note =
      "No display: DOSBox would draw the game as text here. Enter: play anyway.";
  struct Case {
    const char* what;
    std::deque<uint16_t> keys;  // after "1"
    int children;
    std::string shown;  // row 3 when the script ends, where no game started
  };
  // The answer counts only as the very next key. In the third case Down comes between, so the
  // second Enter asks again, now on level 2, and nothing is started.
  const Case cases[] = {
      {"Enter", {kKeyEnter}, 0, note},
      {"Enter twice", {kKeyEnter, kKeyEnter}, 1, ""},
      {"another key between", {kKeyEnter, kKeyDown, kKeyEnter}, 0, note},
      {"another key", {kKeyEnter, kKeyDown}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::deque<uint16_t> keys = typed("1");
    keys.insert(keys.end(), c.keys.begin(), c.keys.end());
    Selector s({"A.DAT", "B.DAT"}, keys);
    s.terminal.stopwith(SIGTERM);
    s.launcher.kind = ProgramKind::dos;
    // Replaces the map and with it the default DISPLAY. SDL_VIDEODRIVER is there but empty, which
    // must not pass for a display.
    s.launcher.variables = {{"SDL_VIDEODRIVER", ""}};
    s.launcher.errorlevel = 0;
    s.run();
    EXPECT_EQ(s.launcher.children, c.children);
    if (c.children == 0) {
      EXPECT_EQ(wholerowthree(s), c.shown + std::string(80 - c.shown.size(), ' '));
      if (!c.shown.empty()) {
        EXPECT_EQ(s.terminal.lastshown()->at(1, 3).colour, 14);
      }
    } else {
      EXPECT_EQ(s.launcher.output, std::nullopt) << "the output left the terminal";
    }
  }
}

// DOS takes no notice of case, so a.dat and A.DAT would be one name to it and the game might open
// the wrong file. The note names the other file, so that the user can see which one to rename.
TEST(DosNames, ATwinInAnotherCaseIsRefused) {
  Selector s({"a.dat", "A.DAT", "b.dat"}, typed("1\r"));
  s.terminal.stopwith(SIGTERM);
  s.launcher.kind = ProgramKind::dos;
  s.run();
  EXPECT_EQ(s.launcher.children, 0);
  const std::string note = "a.dat: DOS cannot tell this name from A.DAT.";
  EXPECT_EQ(rowthree(s), note + std::string(49 - note.size(), ' '));
}

TEST(DosStatus, ADosboxKilledByASignalEndsKvstageByIt) {
  Selector s({"A.DAT"}, typed("1\r"));
  s.launcher.kind = ProgramKind::dos;
  s.launcher.childend.signal = SIGSEGV;
  EXPECT_EQ(s.run(), 128 + SIGSEGV);
  EXPECT_EQ(s.launcher.endedby, SIGSEGV);
  EXPECT_FALSE(s.launcher.drivelefttoend) << "the signal would leave the private drive behind";
  EXPECT_NE(s.err.text().find("\nkvstage: DOSBox ended before krivolan.exe did"), std::string::npos)
      << s.err.text();
}

TEST(Return, TheSelectorComesBackAfterTheGameAsAtItsStart) {
  struct Case {
    const char* what;
    ProgramKind kind;
    ChildEnd end;
    std::optional<int> errorlevel;
    std::string line;
    // The play record's line for the level, after its name, count and time:
    // the status and seconds where the game's end was seen; none where the
    // game never started.
    std::optional<std::string> recorded;
    std::optional<std::string> status = std::nullopt;  // STATUS.TXT as written
    bool kept = true;                                  // the last level played
  };
  // The end is given as started, failure, status and signal. In the recorded text a signal becomes
  // 128 plus its number, so SIGKILL gives 137; two dashes stand for a game whose end was not seen,
  // and the 0 is the time by the standing clock. With NOGAME the game did not run, so there is
  // neither a record nor a level kept.
  const Case cases[] = {
      {"a native game's status", ProgramKind::native, ChildEnd{true, {}, 9}, std::nullopt,
       "Cave2.DAT: the game ended with status 9.", " 9 0"},
      {"a native game's signal", ProgramKind::native, ChildEnd{true, {}, 0, SIGKILL}, std::nullopt,
       "Cave2.DAT: the game was ended by signal 9 (SIGKILL).", " 137 0"},
      {"a DOS game's errorlevel", ProgramKind::dos, ChildEnd{true, {}, 0}, 42,
       "Cave2.DAT: the game ended with status 42.", " 42 0"},
      {"DOSBox before the game", ProgramKind::dos, ChildEnd{true, {}, 0}, std::nullopt,
       "Cave2.DAT: DOSBox ended before krivolan.exe did", " - -"},
      {"no game on C:", ProgramKind::dos, ChildEnd{true, {}, 0}, std::nullopt,
       "Cave2.DAT: DOSBox did not start krivolan.exe: it is not on drive C:", std::nullopt,
       "NOGAME\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Selector s(kLevels, typed("2R\r"));
    s.launcher.kind = c.kind;
    s.launcher.childend = c.end;
    s.launcher.errorlevel = c.errorlevel;
    s.launcher.statustext = c.status;
    // After the game the selector waits for keys again; the signal ends that second stay at the
    // grid, hence the status of 128 + SIGTERM and the terminal left twice.
    s.terminal.stopwith(SIGTERM);
    test::TempDir state;
    ASSERT_TRUE(state.ok());
    const StateDirectory statedir(state.file("kvstage"), "/games/krivolan");
    PlayRecorder recorder(&statedir);
    EXPECT_EQ(s.run(true, &recorder), 128 + SIGTERM);
    std::ifstream in(statedir.file(kPlayRecordSuffix));
    const std::string record(std::istreambuf_iterator<char>(in), {});
    // The record must be on a line of its own, begun by the level's name and a count of 1.
    const size_t line = record.find("\nCave2.DAT 1 ");
    if (c.recorded) {
      ASSERT_NE(line, std::string::npos) << record;
      // Finds the end of that line and compares its last characters, which leaves out the time
      // written in between.
      EXPECT_EQ(record.substr(record.find('\n', line + 1) - c.recorded->size(), c.recorded->size()),
                *c.recorded)
          << record;
    } else {
      EXPECT_EQ(line, std::string::npos) << "recorded, though the game never started: " << record;
    }
    EXPECT_EQ(s.lastplayed.kept(),
              c.kept ? std::vector<std::string>{"Cave2.DAT"} : std::vector<std::string>{});
    EXPECT_EQ(s.launcher.children, 1);
    EXPECT_EQ(s.launcher.endedby, 0);
    EXPECT_EQ(s.terminal.leaves(), 2) << "the terminal was taken again";
    const TextScreen& shown = *s.terminal.lastshown();
    // Only the beginning is compared, because the text about DOSBox goes on after what the table
    // gives.
    EXPECT_EQ(rowtext(shown, 3).substr(0, c.line.size()), c.line);
    EXPECT_EQ(shown.at(1, 3).colour, 7);
    EXPECT_EQ(rowtext(shown, 45).substr(49, 19), "Selected Level:   2");
    EXPECT_EQ(rowtext(shown, 5).substr(0, 18), "  2    Cave2.DAT R") << "the marks read afresh";
    EXPECT_EQ(s.store.writes(), 1) << "saved at the game, and unchanged since";
  }
}

// The level kept already is left as it is, at the start and where the game
// then fails to start; another one is kept, and taken back after a failure.
TEST(LastPlayed, ALevelKeptAlreadyIsNotWrittenAgain) {
  struct Case {
    const char* what;
    std::optional<std::string> before;
    std::deque<uint16_t> keys;
    std::vector<std::string> kept;  // every keep, in turn
  };
  // The launch fails each time. In the second case Up selects cave1.dat, which is kept before the
  // launch, and then Cave2.DAT is written back, making two writes. With none kept before there is
  // no name to go back to, so Cave2.DAT stays.
  const Case cases[] = {
      {"the same level", "Cave2.DAT", {kKeyEnter}, {}},
      {"another level", "Cave2.DAT", {kKeyUp, kKeyEnter}, {"cave1.dat", "Cave2.DAT"}},
      {"none kept before", std::nullopt, {charkey('2'), kKeyEnter}, {"Cave2.DAT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Selector s(kLevels, c.keys);
    s.lastplayed = MemoryLastPlayed(c.before);
    EXPECT_EQ(s.run(), 127) << "the launch fails";
    EXPECT_EQ(s.launcher.calls, 1);
    EXPECT_EQ(s.lastplayed.kept(), c.kept);
    EXPECT_EQ(s.lastplayed.name(), c.before.value_or(c.kept.empty() ? "" : c.kept.back()));
  }
}

TEST(LastPlayed, NothingIsKeptForAGameThatDidNotStart) {
  struct Case {
    const char* what;
    ProgramKind kind;
    bool returntogrid;
    ChildEnd end;
    std::optional<std::string> status;  // STATUS.TXT
    int exit;
    std::optional<std::string> before;  // kept before the run
  };
  // Covers both ways to fail, before a child runs and after DOSBox has run without finding the
  // game. The last case goes through replace(), so its ChildEnd is not used and the 127 comes from
  // the launcher's default ENOENT.
  const Case cases[] = {
      {"no DOSBox", ProgramKind::dos, false, ChildEnd{false, {ENOENT, FailStep::search}},
       std::nullopt, 127, "x.Dat"},
      {"no game on C:", ProgramKind::dos, false, ChildEnd{true}, "NOGAME\r\n", 1, "x.Dat"},
      {"a native game under --return", ProgramKind::native, true,
       ChildEnd{false, {EACCES, FailStep::exec}}, std::nullopt, 126, "x.Dat"},
      {"a native game in this process's place", ProgramKind::native, false, ChildEnd{true},
       std::nullopt, 127, "x.Dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Selector s(kLevels, typed("2\r"));
    s.lastplayed = MemoryLastPlayed(c.before);
    s.launcher.kind = c.kind;
    s.launcher.childend = c.end;
    s.launcher.statustext = c.status;
    EXPECT_EQ(s.run(c.returntogrid, nullptr), c.exit) << s.err.text();
    // What counts is the name left at the end, whether it was left alone or written back after the
    // failure.
    EXPECT_EQ(s.lastplayed.name(), c.before);
  }
}

// --return brings the grid back after a game has run, not after one that could not be started: the
// run ends with the same status and message as a failed replacement.
TEST(Return, AGameThatCannotStartEndsTheRunAsWithoutIt) {
  Selector s(kLevels, typed("1\r"));
  s.launcher.childend = ChildEnd{false, {EACCES, FailStep::exec}};
  EXPECT_EQ(s.run(true, nullptr), 126);
  EXPECT_EQ(s.err.text(),
            "kvstage: cannot start krivolan.exe: " + std::string(std::strerror(EACCES)) + "\n");
}

}  // namespace
}  // namespace kvstage

namespace kvstage {
namespace {

// Enter on the first level of the real directory at path, in a child that
// the game started replaces: its exit status tells which file ran.
int enterondisk(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(path.c_str()) != 0) _exit(90);
    ScriptedTerminal terminal(50, {charkey('1'), kKeyEnter});
    Console console{terminal};
    CurrentDirectory directory;
    MemoryStageStore store;
    ExecLauncher launcher;
    const Streams streams{console, stdout, stderr};
    const Stores stores{directory, store};
    const GameStart game{launcher, fixedclock};
    // _exit ends the child at once, so it does not go on to run the remaining tests or the
    // parent's exit handlers.
    _exit(100 + runselector(streams, stores, game));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The game is the regular file of the exact name, else the first in another
// case; a directory, a link to nothing or a FIFO of the exact name gives way,
// and none is waited for.
TEST(HandoffOnDisk, TheGameIsTheExactNameWhereThatIsAProgramElseAnotherCase) {
  namespace fs = std::filesystem;
  enum class Exact { script, folder, link, dangling, fifo, none };
  struct Case {
    const char* what;
    Exact exact;
    int status;  // the script that ran: 41 the exact name's, 42 the other case's
  };
  const Case cases[] = {
      {"a program", Exact::script, 41},
      {"a folder", Exact::folder, 42},
      {"a link to a program", Exact::link, 41},
      {"a link to nothing", Exact::dangling, 42},
      {"a FIFO", Exact::fifo, 42},
      {"nothing", Exact::none, 42},
  };
  // The file is closed at the end of the statement that writes it, before it is made executable
  // and started; a program still open for writing would be refused with ETXTBSY.
  const auto script = [](const std::string& file, int status) {
    std::ofstream(file) << "#!/bin/sh\nexit " << status << "\n";
    fs::permissions(file, fs::perms::owner_all);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fixture::GameDir dir({"A.DAT"});
    const std::string exact = dir.path() + "/krivolan.exe";
    // The upper-case script is there in each case as the one to fall back on. The test needs a
    // file system that tells upper case from lower, or both names would be one file.
    script(dir.path() + "/KRIVOLAN.EXE", 42);
    switch (c.exact) {
      case Exact::script:
        script(exact, 41);
        break;
      case Exact::folder:
        fs::create_directory(exact);
        break;
      case Exact::link:
        script(dir.path() + "/game.sh", 41);
        // The target is relative and is looked up from the link's own directory, so it finds the
        // game.sh beside it.
        fs::create_symlink("game.sh", exact);
        break;
      case Exact::dangling:
        fs::create_symlink("missing.exe", exact);
        break;
      case Exact::fifo:
        // The FIFO has its execute bits set, so permissions alone would not rule it out; its type
        // must be looked at. Opening it to read would block, as nothing writes to it, and the
        // parent would then wait without end for the child.
        ASSERT_EQ(mkfifo(exact.c_str(), 0755), 0);
        break;
      case Exact::none:
        break;
    }
    EXPECT_EQ(enterondisk(dir.path()), c.status);
  }
}

}  // namespace
}  // namespace kvstage
