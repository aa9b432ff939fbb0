// The command line: a few options; every other argument is ignored.
#pragma once

#include <cstdio>
#include <string>

namespace kvstage {

struct Arguments {
  bool help = false;          // --help, -h: print the help and end
  bool version = false;       // --version, -V: print the version and end
  bool nomouse = false;       // --no-mouse: leave mouse reporting off
  bool returntogrid = false;  // --return, -r: back to the selector after the game
  bool played = false;        // --played: print the play record and end
};

// Of --help and --version, the first one given counts.
Arguments parsearguments(int argc, const char* const argv[]);

// What --help prints: what kvstage does, its keys, options, files and exit
// statuses.
const std::string& helptext();

// What --version prints: "kvstage" and the version of the build.
std::string versiontext();

// Prints the text on out. 0, or 1 with a line on err when it could not be
// written.
int printtext(const std::string& text, FILE* out, FILE* err);

}  // namespace kvstage
