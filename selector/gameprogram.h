// The game program: found in the game directory as DOS finds it, and the
// command that starts a DOS one in an emulator.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/directory.h"

namespace kvstage {

inline constexpr char kGameProgram[] = "krivolan.exe";

// A name DOS opens as the file it names and the emulator's command shell
// passes on as it is: 1 to 8 characters, optionally a point and 1 to 3 more,
// each an ASCII letter, a digit or one of ! # $ & ' ( ) - @ ^ _ ` { } ~; and
// its base, in any case, is none of DOS's devices (CON, PRN, AUX, NUL,
// CLOCK$, COM1 to COM9, LPT1 to LPT9) nor of the ones DOSBox 0.74 adds
// (EMMXXXX0 for EMS, MSCD001 for CD-ROMs), which DOS would open instead.
bool isdosname(std::string_view name);

// What one scan of the game directory tells of the game and of the level
// it is to start on. Names compare in the case of their ASCII letters as DOS
// does; only regular files (or links to one) count.
struct GameFiles {
  // krivolan.exe in any letter case: the exact name wins, else the first
  // match in directory order.
  std::optional<std::string> game;
  // The game directory's DOSBox configuration: dosbox.conf, found likewise.
  std::optional<std::string> conf;
  // Another file whose name differs from the level's only in the case of its
  // ASCII letters: DOS, blind to case, could open either one. The first in
  // directory order.
  std::optional<std::string> twin;
  // A name that DOSBox could take for the level's: DOSBox gives every name
  // that is not 8.3 an alias of the form BASE~N.EXT, so a level's name of
  // that form may open another file where any such name is there. One whose
  // start is the alias's comes first, else the first in directory order.
  std::optional<std::string> alias;
};

// The game, its configuration, and the twin and alias of `level` (none for
// an empty one), in one scan of `dir`.
GameFiles scangame(Directory& dir, std::string_view level);

// The drive the private directory with the batch is mounted as.
inline constexpr char kBatchDrive = 'Y';
inline constexpr char kBatchName[] = "KVSTAGE.BAT";
inline constexpr char kStatusName[] = "STATUS.TXT";

// What the batch writes to STATUS.TXT where C: does not hold the game.
inline constexpr char kNoGame[] = "NOGAME";

// The batch that makes C: the game directory (DOSBox's current one),
// whatever the player's own autoexec mounted there, starts `game` on `level`
// from C:, then writes the errorlevel it ended with (0 to 255) to STATUS.TXT
// on its own drive and closes DOSBox; where C: holds no `game`, it writes
// kNoGame instead. IF ERRORLEVEL n holds for n and more, so a flat ladder
// leaves the highest that holds; a redirection on an IF line would truncate
// its file even where the test fails, so there is none on one.
std::string dosbatch(const std::string& game, const std::string& level);

// What the batch's STATUS.TXT says.
struct DosStatus {
  bool nogame = false;            // C: did not hold the game
  std::optional<int> errorlevel;  // the game's, 0 to 255
};
DosStatus dosstatus(std::string_view text);

// The words of KVSTAGE_DOSBOX, split at blanks and tabs, with no shell: the
// program, then arguments for it.
std::vector<std::string> emulatorwords(std::string_view value);

// The emulator's arguments (argv[0] first): `words`, the game directory's
// configuration `conf` with its autoexec skipped where there is one, else
// the player's own (DOSBox would otherwise read a dosbox.conf of the current
// directory itself, whatever it is); then the commands that mount `drive`
// (the private directory) as the batch's drive, and run the batch.
std::vector<std::string> dosboxarguments(const std::vector<std::string>& words,
                                         const std::optional<std::string>& conf,
                                         const std::string& drive);

}  // namespace kvstage
