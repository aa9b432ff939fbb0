// Replaces a file's content as a save does, for tests that make its system
// calls fail for real (strace's fault injection):
//   kv_savetool PATH NEWFILE named|unnamed [WASFILE]
// NEWFILE holds the new content, WASFILE what PATH held where it is known.
// Ends with the errno the save failed with, 0 where it saved.
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "catalogue/wholefile.h"

int main(int argc, char* argv[]) {
  if (argc < 4) return 255;
  const auto slurp = [](const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string bytes = slurp(argv[2]);
  const kvstage::Staging staging =
      std::string(argv[3]) == "named" ? kvstage::Staging::named : kvstage::Staging::unnamed;
  std::optional<std::string> was;
  if (argc > 4) was = slurp(argv[4]);
  const kvstage::Failure failed = kvstage::replacefile(
      argv[1], bytes, staging, was ? std::optional<std::string_view>(*was) : std::nullopt);
  return failed.error & 0xFF;
}
