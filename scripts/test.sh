#!/usr/bin/env bash
# Builds kvstage and runs every test: the normal build, the build under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
kv_need_packages "${KV_BUILD_PACKAGES[@]}" "${KV_TEST_PACKAGES[@]}"

cd "$root"
jobs=$(nproc)
status=0
for preset in default sanitize fuzz; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
