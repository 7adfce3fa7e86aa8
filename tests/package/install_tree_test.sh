#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into an empty prefix with CMake and checks what lands
# there: exactly the files of the table (a forgotten or a stray file shows),
# programs that look for no library in the build tree, and a desktop entry
# and metadata the desktop's own validators accept.
#   install_tree_test.sh BUILD_DIR FILE_TABLE OUT_DIR
set -eu
build=$1 table=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
prefix=$out/prefix
cmake --install "$build" --prefix "$prefix" >"$out/install.log" ||
    { cat "$out/install.log"; echo "FAILED: cmake --install"; exit 1; }

failed=0
fail() { echo "FAILED: $*"; failed=1; }

grep -v '^#' "$table" >"$out/expected"
(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) >"$out/installed"
if ! diff -u "$out/expected" "$out/installed" >"$out/files.diff"; then
    cat "$out/files.diff"
    fail "the install holds other files than $table (- missing, + stray)"
fi
find "$prefix" -type d -empty | grep -q . && fail "empty folders: $(find "$prefix" -type d -empty)"

for program in "$prefix"/bin/*; do
    [ -x "$program" ] || fail "$program is not executable"
    if readelf -d "$program" | grep -E -q '\((RPATH|RUNPATH)\)'; then
        fail "$program searches libraries in: $(readelf -d "$program" | grep -E 'RPATH|RUNPATH')"
    fi
done

for tool in desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/setup installs it)"
done
for entry in "$prefix"/share/applications/*.desktop; do
    report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
    [ -z "$report" ] || fail "desktop-file-validate: $report"
    # The entry's icon is one the install puts in the hicolor theme.
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon $icon"
done
appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli validate-tree"

[ "$failed" -eq 0 ] && echo "passed"
exit "$failed"
