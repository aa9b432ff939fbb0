// kvstage: the level selector of Krivolan. Run it in the game's directory.

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <new>

#include "catalogue/directory.h"
#include "catalogue/stagefile.h"
#include "screen/terminal/cursesterminal.h"
#include "screen/terminal/signalwatch.h"
#include "selector/arguments.h"
#include "selector/kvstage.h"
#include "selector/launcher.h"

namespace {

int run(int argc, char* argv[]) {
  const kvstage::Arguments args = kvstage::parsearguments(argc, argv);
  // Answered without touching the terminal.
  if (args.help) return kvstage::printtext(kvstage::helptext(), stdout, stderr);
  if (args.version) return kvstage::printtext(kvstage::versiontext(), stdout, stderr);
  // Only two categories are used: the character type says whether names and
  // lines are drawn in UTF-8, and the messages give the system's error texts in
  // the user's language. The others would be loaded for nothing.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  kvstage::CursesTerminal terminal(!args.nomouse);
  kvstage::Console console(terminal);
  kvstage::CurrentDirectory directory;
  kvstage::StageFile stagefile;
  // Asked twice to end, the program ends at once; a save midway is given up.
  stagefile.giveupwhen([] { return kvstage::stopsignals() >= 2; });
  kvstage::ExecLauncher launcher;
  const kvstage::Platform platform{console, directory, stagefile, launcher, kvstage::systemclock,
                                   stdout,  stderr};
  return kvstage::runkvstage(platform);
}

}  // namespace

int main(int argc, char* argv[]) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // The terminal is given back and the stage mark file left as it was on
    // the way here; the message needs no memory.
    static constexpr char kOutOfMemory[] = "kvstage: out of memory\n";
    if (::write(STDERR_FILENO, kOutOfMemory, sizeof kOutOfMemory - 1) < 0) {
      // Nothing more can be told.
    }
    return 1;
  }
}
