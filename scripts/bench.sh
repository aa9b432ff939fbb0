#!/usr/bin/env bash
# Builds kvstage and its benchmarks and runs them: kvstage against a bare
# ncurses grid in C and its peers (fzy, fzf, dialog --menu, whiptail --menu,
# those installed; scripts/deps.sh's bench list installs them) in an 80x50
# pseudo-terminal, Esc in a terminal with the kitty keyboard protocol and in
# one without, start-up with 32,767 levels against ls -f and a bare readdir
# loop, then the Google Benchmarks of drawing a frame and building the level
# list. Prints each figure beside its floor and budget; never fails on them.
# Arguments go to kvbench (--runs N, --no-scale, --work-only,
# --screen-work-only, --compare OTHER-KVSTAGE). JOBS=N builds with N jobs
# (every processor by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
kv_need_packages "${KV_BUILD_PACKAGES[@]}" "${KV_BENCH_PACKAGES[@]}"

build="$root/build"
jobs=$(kv_jobs)
cmake -S "$root" -B "$build" -DKVSTAGE_BENCH=ON >/dev/null
targets=(kvstage kvbaseline kvreaddirs kvempty kvemptycxx kvgame kvrawexec kvbench screen_perftest)
# Built where Google Benchmark is installed.
if cmake --build "$build" --target help | grep -w levellist_perftest >/dev/null; then
  targets+=(levellist_perftest)
fi
cmake --build "$build" --target "${targets[@]}" -j "$jobs" >/dev/null

echo "== kvstage in a pseudo-terminal"
"$build/bench/kvbench" "$@"
echo
echo "== drawing one frame (Google Benchmark)"
"$build/bench/screen_perftest" --benchmark_min_time=0.2
if [ -x "$build/catalogue/levellist_perftest" ]; then
  echo
  echo "== building the level list (Google Benchmark)"
  "$build/catalogue/levellist_perftest" --benchmark_min_time=0.2
fi
