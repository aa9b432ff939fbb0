#!/usr/bin/env bash
# Builds kvstage and runs every test: the normal build, the build under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets. Any
# compiler warning fails the build, and the normal build's sources must match
# .clang-format and give clang-tidy nothing to say (scripts/lint.sh). Every
# test runs, whatever its label. JOBS=N builds and tests N at once (every
# processor by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
kv_need_packages "${KV_BUILD_PACKAGES[@]}" "${KV_TEST_PACKAGES[@]}"

cd "$root"
jobs=$(kv_jobs)
status=0
for preset in default sanitize fuzz; do
  echo "== $preset build"
  cmake --preset "$preset" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  if [ "$preset" = default ]; then
    "$root/scripts/lint.sh" "$root/build" || status=1
  fi
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
