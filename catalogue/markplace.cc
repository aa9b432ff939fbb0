#include "catalogue/markplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "catalogue/canreplace.h"
#include "catalogue/eintr.h"

namespace kvstage {

MarkPlace loadplace(const MarkFacts& facts) {
  if (facts.leftalone || facts.writable || !facts.statecopy) return MarkPlace::gamedir;
  return MarkPlace::statecopy;
}

bool keepaside(const Failure& refused, const MarkFacts& facts) {
  const int error = refused.error;
  return !facts.leftalone && (error == EACCES || error == EPERM || error == EROFS);
}

MarkFacts markfacts(const std::string& stagefile, const std::string& statecopy) {
  MarkFacts facts;
  struct stat st {};
  const bool exists = retryeintr([&] { return ::stat(stagefile.c_str(), &st); }) == 0;
  facts.leftalone = exists && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
  facts.writable = canreplace(stagefile);
  facts.statecopy = !statecopy.empty() &&
                    retryeintr([&] { return ::stat(statecopy.c_str(), &st); }) == 0 &&
                    S_ISREG(st.st_mode);
  return facts;
}

Failure PlacedMarks::write(std::string_view bytes) {
  if (place_ == MarkPlace::statecopy) return statecopy_.write(bytes);
  // Asked as start-up asked it: marks the game directory cannot take go
  // where the next start reads them. Where the state copy cannot take them
  // either, the game directory's own refusal says why.
  if (!facts_.leftalone && dir_.known() && !canreplace(gamedir_.path()) && !tostatecopy(bytes)) {
    return {};
  }
  const Failure refused = gamedir_.write(bytes);
  if (!refused || !dir_.known() || !keepaside(refused, facts_)) return refused;
  return tostatecopy(bytes) ? refused : Failure{};
}

Failure PlacedMarks::tostatecopy(std::string_view bytes) {
  if (const int error = dir_.make()) return Failure{error, SaveStep::statedir};
  // The game directory stays locked; the state copy's own lock keeps another
  // run's save there out meanwhile.
  const Failure copied = statecopy_.exclusive([&] { return statecopy_.write(bytes); });
  if (!copied) place_ = MarkPlace::statecopy;
  return copied;
}

}  // namespace kvstage
