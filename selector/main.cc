// kvstage: the level selector of Krivolan. Run it in the game's directory.

#include <clocale>
#include <cstdio>

#include "catalogue/directory.h"
#include "catalogue/stagefile.h"
#include "screen/terminal/cursesterminal.h"
#include "selector/arguments.h"
#include "selector/kvstage.h"
#include "selector/launcher.h"

int main(int argc, char* argv[]) {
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
  kvstage::ExecLauncher launcher;
  const kvstage::Platform platform{console, directory, stagefile, launcher, kvstage::systemclock,
                                   stdout,  stderr};
  return kvstage::runkvstage(platform);
}
