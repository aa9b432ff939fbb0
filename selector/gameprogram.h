// The game program: found in the game directory as DOS finds it, and the
// command that starts a DOS one in an emulator.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/directory.h"

namespace kvstage {

inline constexpr char kGameProgram[] = "krivolan.exe";

// The game program among the regular files of `dir`: krivolan.exe in any
// letter case of its ASCII letters. The exact name wins, else the first match
// in directory order; none gives nullopt.
std::optional<std::string> findgame(Directory& dir);

// A name DOS opens as the file it names and the emulator's command shell
// passes on as it is: 1 to 8 characters, optionally a point and 1 to 3 more,
// each an ASCII letter, a digit or one of ! # $ & ' ( ) - @ ^ _ ` { } ~; and
// its base, in any case, is none of DOS's devices (CON, PRN, AUX, NUL,
// CLOCK$, COM1 to COM9, LPT1 to LPT9), which DOS would open instead.
bool isdosname(std::string_view name);

// Another file of `dir` whose name differs from `name` only in the case of
// its ASCII letters: DOS, blind to case, could open either one.
std::optional<std::string> dostwin(Directory& dir, std::string_view name);

// The game directory's DOSBox configuration: dosbox.conf in any letter case,
// the exact name first, else the first in directory order.
std::optional<std::string> findconf(Directory& dir);

// The drive the private directory with the batch is mounted as.
inline constexpr char kBatchDrive = 'Y';
inline constexpr char kBatchName[] = "KVSTAGE.BAT";
inline constexpr char kStatusName[] = "STATUS.TXT";

// The batch that starts `game` on `level` from C:, then writes the
// errorlevel it ended with (0 to 255) to STATUS.TXT on its own drive and
// closes DOSBox. IF ERRORLEVEL n holds for n and more, so a flat ladder
// leaves the highest that holds; a redirection on an IF line would truncate
// its file even where the test fails, so there is one, at the end.
std::string dosbatch(const std::string& game, const std::string& level);

// The words of KVSTAGE_DOSBOX, split at blanks and tabs, with no shell: the
// program, then arguments for it.
std::vector<std::string> emulatorwords(std::string_view value);

// The emulator's arguments (argv[0] first): `words`, the game directory's
// configuration `conf` with its autoexec skipped where there is one, then
// the commands that mount the current directory as C: and `drive` (the
// private directory) as the batch's drive, and run the batch.
std::vector<std::string> dosboxarguments(const std::vector<std::string>& words,
                                         const std::optional<std::string>& conf,
                                         const std::string& drive);

}  // namespace kvstage
