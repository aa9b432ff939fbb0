// The play record of a game directory: how often each level was started
// from kvstage, when last, and, for the games whose end kvstage saw, the
// last status and the time played. Kept in the state directory beside the
// last level played.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/level.h"

namespace kvstage {

class StateDirectory;

// What the record holds of one level.
struct Play {
  int starts = 0;         // times the game was started on it
  int64_t laststart = 0;  // seconds since the epoch
  bool ended = false;     // an end was seen: status and seconds are known
  int status = 0;         // of the last game seen end; 128 + n after signal n
  int64_t seconds = 0;    // played in all, over the games seen end
  bool operator==(const Play&) const = default;
};

// How a level shows in the grid.
enum class PlayMark : uint8_t {
  none,    // never played
  played,  // played, the last game seen end not with status 0
  won,     // the last game seen end ended with status 0
};

// The first line of a record; a file without it is none of kvstage's.
inline constexpr char kPlayRecordHeader[] = "kvstage play record 1";

// The suffix of the record's file in the state directory.
inline constexpr char kPlayRecordSuffix[] = ".play";

// The bytes of a record, shared by the recorder and the records it reads
// from them: a record of thousands of levels is never copied.
struct RecordText {
  std::shared_ptr<const char[]> data;
  size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }
  static RecordText of(std::string_view bytes);
};

// The record of the levels of one level list, only of those played. A
// level's line is read only once something asks for it: a start reads no
// more than the names, however many levels were played.
class PlayRecord {
 public:
  // The record that bytes hold, of the levels of bl: lines of levels not
  // listed are dropped. A foreign record, or one not made of whole lines,
  // is no record at all; a line whose fields are damaged is no record of
  // its level.
  static PlayRecord parse(RecordText text, const LevelList& bl);
  static PlayRecord parse(std::string_view bytes, const LevelList& bl) {
    return parse(RecordText::of(bytes), bl);
  }
  // The file's bytes: the header, then a line for each level played, in list
  // order: "NAME STARTS LAST STATUS SECONDS", LAST in ISO 8601 (UTC), STATUS
  // and SECONDS "-" where no end was seen.
  std::string bytes() const;

  // No level was played.
  bool empty() const;
  // No line names a level of the list: nothing to look up, as for a player
  // without a record. Inline: the grid asks it of every entry it draws.
  bool nolines() const { return entries_.empty(); }
  // What the record holds of level num; null where it was never played.
  // Valid until the record is next asked of another level, or changed.
  const Play* of(int num) const;
  PlayMark mark(int num) const;
  // The first level after num (round the list of maxnum levels, from the
  // first for num 0) that was never played; 0 where every one was.
  int nextunplayed(int num, int maxnum) const;

  // A start of level num, named name, at `when`.
  void started(int num, std::string_view name, int64_t when);
  // The end of that game: its status, after `seconds`.
  void ended(int num, int status, int64_t seconds);

 private:
  enum class Read : uint8_t { no, valid, damaged };
  // Small, as there may be one for each of thousands of levels: what a
  // line holds is kept in plays_ once read.
  struct Entry {
    uint32_t at;  // where its name starts: in text_, or in names_ where own
    int16_t num;
    uint8_t length;  // of its name; its line's fields start after a blank
    bool own;        // first played in this run: it has no line in text_
    mutable Read read;
    mutable uint16_t play;  // in plays_, once read valid: one each at most twice
    static Entry line(int num, size_t at, size_t length) {
      return Entry{static_cast<uint32_t>(at),
                   static_cast<int16_t>(num),
                   static_cast<uint8_t>(length),
                   false,
                   Read::no,
                   0};
    }
  };
  // Entries for the lines, read in list order: false where a line names no
  // level after the last one's.
  bool inorder(const LevelList& bl);
  const Entry* entry(int num) const;
  std::string_view name(const Entry& e) const;
  // The entry's fields, read from its line where they are not yet: false
  // where they are damaged.
  bool valid(const Entry& e) const;
  RecordText text_;
  std::string names_;                // of the levels first played in this run
  std::vector<Entry> entries_;       // by num
  mutable std::vector<Play> plays_;  // of the entries read, which point here
};

// The record's file in a state directory: read at start, written whole by a
// rename (not synced: a crash may lose it, never half of it) after each game
// that kvstage saw end, or before a game that takes its place.
class PlayRecorder {
 public:
  // dir: null or unknown where nothing is recorded.
  explicit PlayRecorder(const StateDirectory* dir) : dir_(dir) {}

  // The record of the levels of bl: the file's at the first call, later the
  // one last kept by this run.
  const PlayRecord& load(const LevelList& bl);
  const PlayRecord& record() const { return record_; }

  // Notes the game about to start on level num, named name, at `when`;
  // nothing is recorded until started().
  void starting(int num, std::string_view name, int64_t when);
  // Records the start noted and, where kvstage saw the game end, its status
  // at `now`; then writes the record.
  void started(std::optional<int> status, int64_t now);
  // Takes the last start back, for a game that could not be started after
  // all, and writes the record as it was.
  void takeback();

 private:
  void write(const std::string& bytes);
  const StateDirectory* dir_;
  bool loaded_ = false;
  int num_ = 0;  // the game noted by starting()
  std::string name_;
  int64_t began_ = 0;
  RecordText kept_;    // the bytes of the record as this run last had it
  PlayRecord before_;  // before the last start
  PlayRecord record_;
};

}  // namespace kvstage
