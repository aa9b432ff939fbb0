/*
 * One generator state, shared by the whole process, feeds the picks, so seeding it fixes the draws
 * that follow.
 */
#include "catalogue/random.h"

#include <ctime>

namespace kvstage {

static uint32_t state = 1;

void seedrandom(uint16_t seed) { state = seed; }

int16_t nextrandom() {
  state = state * 22695477U + 1U;
  return static_cast<int16_t>((state >> 16) & 0x7FFF);
}

int16_t randombelow(int16_t n) {
  const int32_t r = nextrandom();
  return static_cast<int16_t>(r * n / 32768);
}

int64_t systemclock() { return static_cast<int64_t>(std::time(nullptr)); }

void randomize(Clock clock) { seedrandom(static_cast<uint16_t>(clock() & 0xFFFF)); }

int16_t randnum(const LevelList& bl) {
  int16_t count = 0;
  for (const level& l : bl) {
    if (l.onrand == 1) ++count;
  }
  // Returning before the draw keeps the state unchanged when nothing is marked.
  if (count == 0) return 0;
  // With three marks, a draw of 10982 gives k = 1, the second marked level.
  int k = randombelow(count);
  for (const level& l : bl) {
    if (l.onrand != 1) continue;
    if (k == 0) return l.num;
    --k;
  }
  return 0;
}

}  // namespace kvstage
