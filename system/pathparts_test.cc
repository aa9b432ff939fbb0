/*
 * Runs splitpath over a table and compares both parts: no slash, slashes inside, one at index 0,
 * which stays as the directory, and one at the end, which leaves the name empty.
 */
#include "system/pathparts.h"

#include <gtest/gtest.h>

namespace kvstage {
namespace {

TEST(SplitPath, GivesTheDirectoryAndTheNameInIt) {
  const struct {
    const char* path;
    const char* dir;
    const char* base;
  } cases[] = {
      {"kvstage.stg", ".", "kvstage.stg"},
      {"game/kvstage.stg", "game", "kvstage.stg"},
      {"/srv/game/kvstage.stg", "/srv/game", "kvstage.stg"},
      {"/kvstage.stg", "/", "kvstage.stg"},
      {"game/", "game", ""},
  };
  for (const auto& c : cases) {
    const PathParts parts = splitpath(c.path);
    EXPECT_EQ(parts.dir, c.dir) << c.path;
    EXPECT_EQ(parts.base, c.base) << c.path;
  }
}

}  // namespace
}  // namespace kvstage
