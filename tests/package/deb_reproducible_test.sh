#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the packages a second time, from another copy of the tree in another
# folder (so another build path), and requires every .deb, the -dbgsym ones
# included, to be byte for byte the first build's. dpkg-buildpackage takes
# SOURCE_DATE_EPOCH from debian/changelog and Debian's flags map the build
# path away. On a difference, says which members of which package differ.
#   deb_reproducible_test.sh SOURCE_TREE FIRST_DEB_DIR SECOND_DEB_DIR
set -eu
source=$1 first=$2 second=$3
here=$(cd "$(dirname "$0")" && pwd)
"$here/../../packaging/build-debs" "$source" "$second" >/dev/null

failed=0
count=0
for deb in "$first"/*.deb; do
    name=$(basename "$deb")
    count=$((count + 1))
    if [ ! -f "$second/$name" ]; then
        echo "FAILED: the second build made no $name"
        failed=1
    elif ! cmp -s "$deb" "$second/$name"; then
        echo "FAILED: $name differs between the two builds"
        failed=1
        work=$(mktemp -d)
        for build in one two; do
            dir=$first
            [ "$build" = two ] && dir=$second
            mkdir -p "$work/$build/control"
            dpkg-deb -x "$dir/$name" "$work/$build/data"
            dpkg-deb -e "$dir/$name" "$work/$build/control"
        done
        diff -r -q "$work/one" "$work/two" || true
        rm -rf "$work"
    fi
done
[ "$count" -eq 6 ] || { echo "FAILED: the first build made $count .debs, not 6"; failed=1; }
[ "$failed" -eq 0 ] && echo "passed: $count packages identical"
exit "$failed"
