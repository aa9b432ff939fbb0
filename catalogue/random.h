// The random pick among marked levels, with the program's own generator so
// that the same seed, marks and keys always give the same picks.
#pragma once

#include <cstdint>

#include "catalogue/level.h"

namespace kvstage {

void seedrandom(uint16_t seed);
int16_t nextrandom();            // 0 to 32767
int16_t randombelow(int16_t n);  // 0 to n - 1, for n >= 1

// The calendar clock in seconds; tests pass their own.
using Clock = int64_t (*)();
int64_t systemclock();

// Seeds the generator with the low 16 bits of the clock's seconds.
void randomize(Clock clock = systemclock);

// The num of a level marked with R, picked at random, or 0 when none is.
int16_t randnum(const LevelList& bl);

}  // namespace kvstage
