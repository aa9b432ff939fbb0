# Sourced by the set-up scripts: makes sure the Debian packages named in
# $@ are installed. As root it installs the missing ones; otherwise it prints
# the apt-get line to run and stops.
kv_need_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "kvstage needs these Debian packages; install them as root with:" >&2
    echo "  apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
}

# How many jobs a script runs at once: $JOBS where it is a whole number
# above 0, else every processor.
kv_jobs() {
  case ${JOBS:-} in
    '') nproc ;;
    *[!0-9]* | 0*) echo "JOBS=$JOBS is not a whole number above 0" >&2; exit 1 ;;
    *) echo "$JOBS" ;;
  esac
}

# What building kvstage needs.
KV_BUILD_PACKAGES=(g++ cmake make pkgconf libncurses-dev ncurses-base)
# What the tests need on top: GoogleTest, Google Benchmark, libvterm for the
# end-to-end tests, the terminal descriptions they run under, clang for the
# fuzz target, man for checking the manual page, setpriv for running kvstage as
# another user, nasm for the stand-in DOS game and dosbox for running it,
# strace for making system calls fail or wait, clang-format and clang-tidy for
# keeping the sources formatted and lint-free, and Debian's tools for building
# and checking the Debian package: dpkg-buildpackage with debhelper, lintian,
# appstreamcli, and autopkgtest with the apt-ftparchive it publishes the
# package with and the python3 its real run is written in.
KV_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev ncurses-term clang
                  libclang-rt-dev man-db groff-base util-linux nasm dosbox strace
                  clang-format clang-tidy
                  build-essential debhelper dpkg-dev lintian appstream autopkgtest apt-utils python3)
# What the benchmark (scripts/bench.sh) needs on top of the build: libvterm
# for its pseudo-terminal, Google Benchmark, valgrind for callgrind's counts,
# and the peers it is measured beside: fzy, fzf, dialog and whiptail.
KV_BENCH_PACKAGES=(libvterm-dev libbenchmark-dev valgrind fzy fzf dialog whiptail)
