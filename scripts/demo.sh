#!/usr/bin/env bash
# Builds kvstage and starts it in a copy of the bundled demo game directory.
# The copy is made inside the build tree on first use and kept, so marks set
# in one demo run are there in the next; the repository is never written to.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
kv_need_packages "${KV_BUILD_PACKAGES[@]}"

build="$root/build"
jobs=$(kv_jobs)
echo "Building kvstage…"
cmake -S "$root" -B "$build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target kvstage -j "$jobs"

game="$build/demo-game"
if [ ! -d "$game" ]; then
  cp -R "$root/demo" "$game.tmp"
  mv "$game.tmp" "$game"
fi
cd "$game"
exec "$build/selector/kvstage"
