// kvstage: the level selector of Krivolan. Run it in the game's directory.

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "catalogue/markplace.h"
#include "catalogue/playrecord.h"
#include "catalogue/stagefile.h"
#include "process/launcher.h"
#include "process/signalwatch.h"
#include "screen/console/terminal.h"
#include "selector/arguments.h"
#include "selector/played.h"
#include "selector/run.h"
#include "system/directory.h"
#include "system/environment.h"

namespace {

constexpr char kOutOfMemory[] = "kvstage: out of memory\n";

[[noreturn]] void nomemory() {
  // The message needs no memory.
  if (::write(STDERR_FILENO, kOutOfMemory, sizeof kOutOfMemory - 1) < 0) {
    // Nothing more can be told.
  }
  ::_exit(1);
}

// Where memory is so short that not even the exception for a failed
// allocation can be made, the runtime ends the program here instead.
[[noreturn]] void onterminate() {
  if (const std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      nomemory();
    } catch (...) {
      std::abort();  // a fault of the program itself
    }
  }
  nomemory();
}

// Before any other object is made, so that their making is covered too.
[[maybe_unused]] const std::terminate_handler kPreviousTerminate = std::set_terminate(onterminate);

// The terminal library cannot say in the program's words that memory ran
// out while it sets the terminal up: it fails or ends the process with its
// own message, nor can the terminal be given back once memory ran out while
// it was taken. So a start with less room than the terminal and the marks
// read at start need stops at once.
constexpr size_t kTerminalRoom = 2 << 20;

bool ttyroom() {
  void* volatile room = std::malloc(kTerminalRoom);  // volatile: really asked for
  const bool had = room != nullptr;
  std::free(room);
  return had;
}

int run(int argc, char* argv[]) {
  // Every variable is read from this, and a game started gets it as it is.
  const kvstage::Environment environment = kvstage::Environment::ofprocess();
  const kvstage::Arguments args = kvstage::parsearguments(argc, argv);
  // Answered without touching the terminal.
  if (args.help) return kvstage::printtext(kvstage::helptext(), stdout, stderr);
  if (args.version) return kvstage::printtext(kvstage::versiontext(), stdout, stderr);
  // Only two categories are used: the character type says whether names and
  // lines are drawn in UTF-8, and the messages give the system's error texts in
  // the user's language. The others would be loaded for nothing.
  if (!ttyroom()) nomemory();
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  kvstage::CurrentDirectory directory;
  // The state directory keeps the last level played, the play record, and
  // the marks where the game directory cannot take them.
  const std::optional<std::string> here = kvstage::currentdirectory();
  kvstage::StateDirectory statedir(
      here ? kvstage::statedirectory(environment.find("XDG_STATE_HOME"), environment.find("HOME"))
           : std::string(),
      here.value_or(std::string()));
  // One that another user could change is not used at all.
  const std::string statepath = statedir.path();
  const std::string refused = statedir.checkowner();
  // The files of the older names become this directory's, once.
  for (const char* suffix : {".stg", ".last"}) statedir.takeover(suffix);
  const std::string statecopy = statedir.known() ? statedir.file(".stg") : std::string();
  kvstage::StageFile gamemarks;
  // A state copy not made yet reads as the game directory's file.
  kvstage::StageFile statemarks(statecopy, kvstage::Staging::unnamed,
                                kvstage::StageFile::Links::refuse, &gamemarks);
  kvstage::PlacedMarks stagefile(
      gamemarks, statemarks, statedir, kvstage::markfacts(kvstage::kStageFileName, statecopy),
      kvstage::ownlockpath(environment.find("XDG_RUNTIME_DIR"), statedir));
  kvstage::LastPlayedFile lastplayed(statedir);
  kvstage::PlayRecorder played(&statedir);
  if (args.played) {
    return kvstage::printplayed(directory, stagefile, played, refused, statepath, stdout, stderr);
  }
  const std::unique_ptr<kvstage::Terminal> terminal =
      kvstage::userterminal(!args.nomouse, environment);
  kvstage::Console console(*terminal);
  // Asked twice to end, the program ends at once; a save midway is given up.
  stagefile.cancelif([] { return kvstage::stopsignals() >= 2; });
  kvstage::ExecLauncher launcher(environment);
  kvstage::Streams streams{console, stdout, stderr};
  kvstage::Stores stores{directory, stagefile, &lastplayed};
  kvstage::GameStart game{launcher, kvstage::systemclock, args.returntogrid, &statedir};
  if (!refused.empty()) {
    streams.notice = "not using " + statepath + ": " + refused;
    stores.lastplayed = nullptr;  // said once already
    game.statedir = nullptr;
  } else {
    stores.played = &played;
  }
  return kvstage::runselector(streams, stores, game);
}

}  // namespace

int main(int argc, char* argv[]) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // The terminal is given back and the stage mark file left as it was on
    // the way here.
    nomemory();
  }
}
