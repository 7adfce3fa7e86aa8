#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Unpacks the tracel-cli package alone into an empty folder outside the build
# and runs its tracel-cli from there, traced: --version prints this version, the
# packaged sample is drawn in both modes exactly as the build's own
# tracel-cli draws it, and no file of the source or build tree is touched.
#   deb_run_cli_test.sh DEB_DIR BUILT_TRACEL_CLI VERSION TREE...
# Exits 77 (skipped) only when strace cannot trace here.
set -eu
deb=$(ls "$1"/tracel-cli_*.deb) built=$2 version=$3
shift 3
command -v strace >/dev/null 2>&1 ||
    { echo "FAILED: strace is not installed (scripts/setup installs it)"; exit 1; }
strace -o /dev/null true 2>/dev/null || { echo "skipped: strace cannot trace processes here"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
cli=$work/root/usr/bin/tracel-cli
cp "$work/root/usr/share/doc/tracel-cli/examples/chelsea.jpg" "$work/photo.jpg"
cd "$work"
failed=0
fail() { echo "FAILED: $*"; failed=1; }
traced() { log=$1; shift; env -u LD_LIBRARY_PATH strace -f -e trace=file -o "$log" "$@"; }

printed=$(traced version.trace "$cli" --version) || fail "tracel-cli --version exited with $?"
[ "$printed" = "tracel-cli $version" ] || fail "--version printed '$printed'"

for mode in gray mono; do
    traced "$mode.trace" "$cli" -q --mode "$mode" -o "packaged-$mode.png" photo.jpg ||
        fail "the packaged tracel-cli failed to draw in $mode"
    "$built" -q --mode "$mode" -o "built-$mode.png" photo.jpg || fail "the build's tracel-cli failed"
    cmp -s "packaged-$mode.png" "built-$mode.png" ||
        fail "the packaged tracel-cli draws the sample in $mode otherwise than the build's"
done

for tree in "$@"; do
    if grep -F -- "$tree" ./*.trace; then fail "the packaged tracel-cli touched $tree"; fi
done

[ "$failed" -eq 0 ] && echo "passed"
exit "$failed"
