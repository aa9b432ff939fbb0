// kvstage: the level selector of Krivolan. Run it in the game's directory.

#include <clocale>
#include <cstdio>

#include "catalogue/directory.h"
#include "catalogue/stagefile.h"
#include "screen/console/cursesterminal.h"
#include "selector/kvstage.h"
#include "selector/launcher.h"

int main() {
  std::setlocale(LC_ALL, "");
  kvstage::CursesTerminal terminal;
  kvstage::Console console(terminal);
  kvstage::CurrentDirectory directory;
  kvstage::StageFile stagefile;
  kvstage::ExecLauncher launcher;
  const kvstage::Platform platform{console, directory, stagefile, launcher, kvstage::systemclock,
                                   stdout,  stderr};
  return kvstage::runkvstage(platform);
}
