#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# libheif is only recommended: without it a HEIC or AVIF file must say which
# package to install, not that it is no picture, in the unpacked tracel-cli
# and python3-tracel alike, and the package named must be the one both
# packages recommend. "Without it": an empty file under libheif's soname
# comes first on LD_LIBRARY_PATH, so the library's dlopen opens nothing.
#   deb_heif_missing_test.sh DEB_DIR HEIF_FIXTURES
set -eu
dir=$1 fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
for package in tracel-cli python3-tracel; do
    dpkg-deb -x "$(ls "$dir/${package}_"*.deb)" "$work/root"
done
soname=$(objdump -p "$(ldconfig -p | sed -n 's/^[[:space:]]*libheif\.so\.[0-9]* .*=> //p' | head -n 1)" |
    sed -n 's/^ *SONAME *//p')
[ -n "$soname" ] || { echo "FAILED: libheif is not installed here to take its soname from"; exit 1; }
mkdir "$work/nothing"
: >"$work/nothing/$soname"
package=$(dpkg-deb -f "$(ls "$dir"/tracel-cli_*.deb)" Recommends | tr ',' '\n' | grep -o 'libheif[^ ]*')
expected="HEIF support is not installed (package $package)"
export LD_LIBRARY_PATH="$work/nothing"

for file in opaque-q90.heic alpha-q90.avif; do
    cp "$fixtures/$file" "$work/$file"
    status=0
    said=$("$work/root/usr/bin/tracel-cli" -q -d "$work/out" "$work/$file" 2>&1) || status=$?
    [ "$status" -eq 1 ] || fail "tracel-cli exited with $status on $file"
    [ "$said" = "tracel-cli: $work/$file: $expected" ] || fail "tracel-cli said: $said"
    [ ! -e "$work/out" ] || [ -z "$(ls -A "$work/out")" ] || fail "tracel-cli wrote $(ls "$work/out")"

    said=$(cd "$work" && PYTHONPATH="$work/root/usr/lib/python3/dist-packages" /usr/bin/python3 -c '
import sys, tracel
try:
    tracel.read(sys.argv[1])
except tracel.NotAnImageError as error:
    print("NotAnImageError:", error)
except tracel.ImageError as error:
    print(error)
else:
    print("read")' "$work/$file" 2>&1) || fail "python3 failed: $said"
    case "$said" in
    *"$expected"*) ;;
    *) fail "tracel.read said: $said" ;;
    esac
done
# The stand-in hides libheif only: every other format still reads.
"$work/root/usr/bin/tracel-cli" -q -o "$work/drawn.png" "$work/root/usr/share/doc/tracel-cli/examples/chelsea.jpg" ||
    fail "tracel-cli could not draw a JPEG without libheif"

[ "$failed" -eq 0 ] && echo "passed"
exit "$failed"
