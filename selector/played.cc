/*
 * Builds the table of played levels and prints it. The directory is scanned first, because the
 * record is loaded against the levels found; the table then walks that list, not the record, so
 * rows follow list order and a level without a record gets no row.
 */
#include "selector/played.h"

#include <ctime>

#include "catalogue/levellist.h"
#include "selector/arguments.h"

namespace kvstage {

namespace {

// A local time in ISO 8601 with its offset from UTC: "2027-01-02T14:05:00+01:00".
std::string localstamp(int64_t when) {
  const auto t = static_cast<time_t>(when);
  tm local{};
  char text[48] = "";
  if (::localtime_r(&t, &local) == nullptr) return "-";
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff;
  // The sign is dropped before dividing so that both parts print positive: an offset of -12600
  // seconds gives 210 minutes, shown as -03:30.
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return std::string(text) + zone;
}

}  // namespace

std::string playtable(const PlayRecord& record, const LevelList& bl) {
  char line[160];
  // These widths must match the row format below; 25 holds a full stamp, 19 characters of date and
  // time plus 6 of offset.
  std::snprintf(line, sizeof line, "%5s  %-12s  %6s  %-25s  %6s  %11s\n", "Level", "Name", "Played",
                "Last played", "Status", "Time played");
  std::string out = line;
  if (record.empty()) return out + "No level has been played here yet.\n";
  for (const level& l : bl) {
    const Play* play = record.of(l.num);
    if (play == nullptr) continue;
    std::string status = "-";
    std::string time = "-";
    // A level started with no end recorded keeps a dash in both columns.
    if (play->ended) {
      status = std::to_string(play->status);
      std::snprintf(line, sizeof line, "%lld:%02lld:%02lld",
                    static_cast<long long>(play->seconds / 3600),
                    static_cast<long long>(play->seconds / 60 % 60),
                    static_cast<long long>(play->seconds % 60));
      // Copied out here because the row below is written into the same buffer.
      time = line;
    }
    std::snprintf(line, sizeof line, "%5d  %-12s  %6d  %-25s  %6s  %11s\n", l.num, l.name,
                  play->starts, localstamp(play->laststart).c_str(), status.c_str(), time.c_str());
    out += line;
  }
  return out;
}

int printplayed(Directory& directory, StageStore& stagefile, PlayRecorder& played,
                const std::string& refused, const std::string& statepath, FILE* out, FILE* err) {
  LevelScan levels = getlevels(directory, stagefile);
  // One not this user's own is said once, as at the end of a run.
  if (!refused.empty()) {
    std::fprintf(err, "kvstage: not using %s: %s\n", statepath.c_str(), refused.c_str());
  }
  // Where it is not used the recorder knows no file: the record is empty.
  return printtext(playtable(played.load(levels.levels), levels.levels), out, err);
}

}  // namespace kvstage
