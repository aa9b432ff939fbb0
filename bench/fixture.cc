/*
 * Builds, in memory and with no outside input, the level names and stage mark bytes that fill the
 * benchmark's directories, so equal arguments give equal workloads.
 */
#include "bench/fixture.h"

#include <cctype>
#include <cstdio>

namespace kvstage::bench {

std::vector<std::string> themednames() {
  static const char* const kPlaces[] = {"CAVE",   "CRYPT", "DESERT", "FOREST", "HARBOR", "ICE",
                                        "LAVA",   "MINE",  "RUINS",  "SKY",    "SWAMP",  "TOWER",
                                        "CASTLE", "GLADE", "CANYON", "VALLEY"};
  std::vector<std::string> names;
  for (const char* place : kPlaces) {
    for (int i = 1; i <= 10; ++i) names.push_back(place + std::to_string(i) + ".DAT");
  }
  return names;
}

std::vector<std::string> numberednames(int count) {
  std::vector<std::string> names;
  char name[16];
  for (int i = 1; i <= count; ++i) {
    // Even a ten-digit number makes 15 characters plus the terminator, which just fits name.
    std::snprintf(name, sizeof name, "L%05d.DAT", i);
    names.emplace_back(name);
  }
  return names;
}

std::string reversedmarkfile(const std::vector<std::string>& order) {
  std::string bytes;
  // Testing before the decrement lets the unsigned i reach 0 without wrapping; an empty order
  // yields only the closing '!'.
  for (size_t i = order.size(); i-- > 0;) {
    // A raw byte 0 or 1, not a digit: four names get 1, 0, 1, 0 in file order, marking levels 4
    // and 2.
    bytes += static_cast<char>(i % 2);
    for (const char c : order[i]) {
      bytes += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    bytes += "\r\n";
  }
  bytes += '!';
  return bytes;
}

}  // namespace kvstage::bench
