// Where the marks of a game directory live: its own kvstage.stg, or, where
// this user cannot write that, a copy in the state directory.
#pragma once

#include <string>

#include "catalogue/stagefile.h"
#include "catalogue/statedir.h"

namespace kvstage {

enum class MarkPlace {
  gamedir,    // kvstage.stg in the game directory
  statecopy,  // the copy in the state directory
};

// What decides the place, as start-up finds it.
struct MarkFacts {
  bool leftalone = false;  // kvstage.stg has no write permission bit: left as it is
  bool writable = true;    // canreplace: this user may replace or rewrite kvstage.stg
  bool statecopy = false;  // the state directory holds a copy for this game directory
};

// Where start-up reads the marks: the state copy only where kvstage.stg
// cannot be written, is not kept as it is, and a copy exists.
MarkPlace loadplace(const MarkFacts& facts);

// Whether the marks go to the state copy once kvstage.stg refused them:
// only where this user may not write it (EACCES, EPERM, EROFS), and
// never for a file kept as it is.
bool keepaside(const Failure& refused, const MarkFacts& facts);

// The facts for the stage mark file at stagefile and its state copy.
MarkFacts markfacts(const std::string& stagefile, const std::string& statecopy);

// The marks in their place: reads and saves go to the game directory's file
// or to the state copy as loadplace and keepaside decide. A save that
// canreplace says the game directory cannot take, or that it refuses, goes
// to the state copy, and the later reads and saves of the run follow it there. Names beside the
// stage mark file are the game directory's.
class PlacedMarks : public StageStore {
 public:
  PlacedMarks(StageFile& gamedir, StageFile& statecopy, const StateDirectory& dir,
              const MarkFacts& facts)
      : gamedir_(gamedir),
        statecopy_(statecopy),
        dir_(dir),
        facts_(facts),
        place_(dir.known() ? loadplace(facts) : MarkPlace::gamedir) {}

  StageRead read() override { return here().read(); }
  Failure write(std::string_view bytes) override;
  Failure exclusive(const Work& work) override { return here().exclusive(work); }
  bool hasfile(std::string_view name) override { return gamedir_.hasfile(name); }
  bool unchangedsinceread() override { return here().unchangedsinceread(); }
  void clearstaging(const std::vector<std::string>& names) override {
    gamedir_.clearstaging(names);
  }

  MarkPlace place() const { return place_; }

 private:
  StageFile& here() { return place_ == MarkPlace::gamedir ? gamedir_ : statecopy_; }
  // Writes the state copy, and moves the place there where that worked.
  Failure tostatecopy(std::string_view bytes);

  StageFile& gamedir_;
  StageFile& statecopy_;
  const StateDirectory& dir_;
  MarkFacts facts_;
  MarkPlace place_;
};

}  // namespace kvstage
