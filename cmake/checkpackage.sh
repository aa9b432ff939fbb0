#!/usr/bin/env bash
# Builds the Debian package from a copy of the source tree, outside it, and
# checks it with Debian's own tools, as a maintainer does before an upload:
# dpkg-buildpackage, lintian at every level on the binary and the source
# package, appstreamcli on the installed metainfo, and the package's
# autopkgtests with the null runner.
# checkpackage.sh SOURCE-DIR VERSION
set -euo pipefail
src=$1
version=$2
arch=$(dpkg --print-architecture)

fail() {
  echo "FAILED: $*" >&2
  echo "(the work directory $work is kept)" >&2
  trap - EXIT
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/kvstage-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/kvstage-$version
mkdir "$tree"

# The copy: the files git knows of, with their changes, and the new ones it
# does not ignore; outside a git checkout, everything but the build trees.
if git -C "$src" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      [ ! -e "$file" ] || cp -a --parents "$file" "$tree"
    done)
else
  tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tree" -xf -
fi

# The source package too, from the clean copy, for lintian to check
# debian/ itself.
echo "== dpkg-source -b"
(cd "$work" && dpkg-source -b "kvstage-$version") >"$work/source.log" 2>&1 ||
  fail "dpkg-source -b:"$'\n'"$(cat "$work/source.log")"
dsc=$work/kvstage_${version}.dsc

echo "== dpkg-buildpackage -us -uc -b, without the tests (they run in this build)"
(cd "$tree" && DEB_BUILD_OPTIONS="nocheck parallel=${KVSTAGE_PACKAGE_JOBS:-${JOBS:-4}}" \
  dpkg-buildpackage -us -uc -b -Pnocheck) >"$work/build.log" 2>&1 || {
  tail -n 40 "$work/build.log" >&2
  fail "dpkg-buildpackage; its log is $work/build.log"
}
changes=$work/kvstage_${version}_${arch}.changes
deb=$work/kvstage_${version}_${arch}.deb
[ -f "$changes" ] && [ -f "$deb" ] ||
  fail "no kvstage_${version}_${arch}.changes and .deb: debian/changelog's version is not $version?" \
    "$(ls "$work")"

echo "== what the package installs and needs"
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for file in ./usr/games/kvstage ./usr/share/man/man6/kvstage.6.gz ./usr/share/doc/kvstage/copyright \
  ./usr/share/doc/kvstage/changelog.gz ./usr/share/metainfo/kvstage.metainfo.xml; do
  grep -qxF "$file" <<<"$contents" || fail "the package does not install $file:"$'\n'"$contents"
done
depends=$(dpkg-deb --field "$deb" Depends)
for needed in libtinfo6; do
  grep -qw "$needed" <<<"$depends" || fail "the package does not depend on $needed: $depends"
done

echo "== lintian -I --pedantic"
# Its notes on standard error (that it runs as root, say) are not tags.
tags=$(lintian -I --pedantic "$changes" "$dsc" 2>"$work/lintian.err") ||
  fail "lintian:"$'\n'"$tags$(cat "$work/lintian.err")"
[ -z "$tags" ] || fail "lintian finds fault with the package:"$'\n'"$tags"

echo "== appstreamcli validate --pedantic"
dpkg-deb --extract "$deb" "$work/root"
hints=$(appstreamcli validate --pedantic --no-net "$work/root/usr/share/metainfo/kvstage.metainfo.xml" 2>&1) ||
  fail "appstreamcli validate:"$'\n'"$hints"
# The one hint allowed: the id's top-level domain, .invalid, is unknown to
# the validator; the project has no domain of its own, and .invalid names
# no one else's.
others=$(grep -E '^[EWIP]: ' <<<"$hints" | grep -v ': cid-maybe-not-rdns invalid\.kvstage\.kvstage$' || true)
[ -z "$others" ] || fail "appstreamcli validate:"$'\n'"$hints"
grep -qF "<release version=\"$version\"" "$work/root/usr/share/metainfo/kvstage.metainfo.xml" ||
  fail "the metainfo names no release $version"

echo "== autopkgtest, null runner"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: autopkgtest's null runner installs the package on this machine, which needs root;"
  echo "everything else has been checked. Run the tests as root (CI does) to check it too."
  exit 77
fi
# One run at a time on this machine: each one sets apt up for its packages
# and installs them. A package that was not installed before is purged
# afterwards, so that the machine is left as it was.
mkdir -p /run/lock
exec 9>>/run/lock/kvstage-autopkgtest.lock
flock 9
installed=$(dpkg-query -W -f='${Status}' kvstage 2>/dev/null || true)
status=0
autopkgtest --output-dir "$work/autopkgtest" "$deb" "$tree/" -- null >"$work/autopkgtest.log" 2>&1 ||
  status=$?
[ "$installed" = "install ok installed" ] || dpkg --purge kvstage >/dev/null 2>&1 || true
summary=$(cat "$work/autopkgtest/summary" 2>/dev/null || true)
echo "$summary"
if [ "$status" -ne 0 ] || ! grep -qE '^version +PASS' <<<"$summary" ||
  ! grep -qE '^real-run +PASS' <<<"$summary"; then
  tail -n 60 "$work/autopkgtest.log" >&2
  fail "autopkgtest (status $status); its log is $work/autopkgtest.log"
fi
