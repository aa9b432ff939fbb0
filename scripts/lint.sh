#!/usr/bin/env bash
# Fails on any difference from the formatting of .clang-format and on any
# clang-tidy finding under .clang-tidy, for the project's C and C++ files.
# clang-tidy reads the compile database of a configured build: the one named,
# or build/, which is configured first where it is not yet. scripts/test.sh
# runs this once it has configured its normal build. Each unit is named as
# clang-tidy starts on it, with its place in the count; JOBS=N runs N at
# once (every processor by default).
#   [JOBS=N] scripts/lint.sh [BUILD-DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
kv_need_packages "${KV_BUILD_PACKAGES[@]}" clang-format clang-tidy
cd "$root"
if [ $# -eq 0 ] && [ ! -f "$root/build/compile_commands.json" ]; then
  cmake --preset default >/dev/null
fi
build=$(cd "${1:-$root/build}" && pwd)
jobs=$(kv_jobs)

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t sources < <(git ls-files -- '*.cc' '*.h' '*.c')
else
  mapfile -t sources < <(find catalogue process screen selector system tests bench -name '*.cc' -o -name '*.h' -o -name '*.c' | sort)
fi

# clang-tidy on every unit named on standard input, one to each process (in
# one process the analyzer's state of one unit can leak into the next one's
# findings), $jobs at once, each named as it starts: [12/140] screen/grid.cc.
# The arguments go to every clang-tidy. Fails when any unit has a finding.
tidyeach() {
  local each
  mapfile -t each
  local total=${#each[@]}
  local i
  for i in "${!each[@]}"; do printf '%s/%s\0%s\0' "$((i + 1))" "$total" "${each[$i]}"; done |
    xargs -0 -P "$jobs" -n 2 bash -c '
      place=${@: -2:1}
      unit=${@: -1}
      printf "[%s] %s\n" "$place" "${unit#"$KV_ROOT"/}"
      exec clang-tidy "${@:1:$#-2}" "$unit"' tidy -p "$build" --quiet --warnings-as-errors='*' "$@" \
    2> >(grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' >&2)
}
export KV_ROOT=$root

status=0
echo "== clang-format"
clang-format --dry-run -Werror "${sources[@]}" || status=1

# The project's own translation units among those the build compiles.
mapfile -t units < <(grep -o '"file": "[^"]*"' "$build/compile_commands.json" | cut -d'"' -f4 |
                     grep "^$root/" | grep -v "^$build/" | sort -u)
if [ ${#units[@]} -eq 0 ]; then
  echo "no translation units in $build/compile_commands.json" >&2
  exit 1
fi
echo "== clang-tidy, ${#units[@]} units, $jobs at once"
printf '%s\n' "${units[@]}" | tidyeach || status=1

# The product's files and functions stay short: no file over 450 lines, no
# function over 60 (tables counted as written). Tests, fuzz targets and the
# benchmark are not held to it.
product() { grep -E '^(catalogue|process|screen|selector|system)/' | grep -v -E '_(test|fuzz|perftest)\.cc$'; }
mapfile -t productunits < <(printf '%s\n' "${units[@]}" | sed "s|^$root/||" | product | sed "s|^|$root/|")
echo "== sizes, ${#productunits[@]} product units"
for file in $(printf '%s\n' "${sources[@]}" | product); do
  lines=$(wc -l < "$file")
  if [ "$lines" -gt 450 ]; then
    echo "$file: $lines lines, over 450" >&2
    status=1
  fi
done
printf '%s\n' "${productunits[@]}" |
  tidyeach --extra-arg=-Wno-everything \
    --config="{Checks: '-*,readability-function-size', HeaderFilterRegex: '(catalogue|process|screen|selector|system)/', CheckOptions: [{key: readability-function-size.LineThreshold, value: '60'}]}" ||
  status=1
exit $status
