#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into an empty prefix with CMake and checks what lands
# there: exactly the files of the table (a forgotten or a stray file shows),
# programs that look for no library in the build tree, and a desktop entry
# and metadata the desktop's own validators accept, under one name.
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

# The metadata passes the pedantic check too, but for the note on the
# upper-case letter of its id: the id is the desktop entry's name in reverse-DNS
# form with the program's own capital, which the window gives Qt and Wayland
# compositors as its app id; lowering it would rename the entry and icons.
metainfo=$(ls "$prefix"/share/metainfo/*.metainfo.xml)
id=$(basename "$metainfo" .metainfo.xml)
report=$(appstreamcli validate --pedantic --no-net --no-color "$metainfo" 2>&1) ||
    fail "appstreamcli validate --pedantic: $report"
others=$(echo "$report" | grep -E '^[EWIP]: ' | grep -v "^P: $id:[0-9]*: cid-contains-uppercase-letter $id\$") || true
[ -z "$others" ] || fail "appstreamcli validate --pedantic: $others"
# One name for the entry, the component, its launchable and the icons.
grep -q "<id>$id</id>" "$metainfo" || fail "the metadata's id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metadata does not launch $id.desktop"
[ -f "$prefix/share/applications/$id.desktop" ] || fail "no desktop entry $id.desktop"
[ "$(sed -n 's/^Icon=//p' "$prefix/share/applications/$id.desktop")" = "$id" ] || fail "the entry's icon is not $id"
# Both programs are provided, and nothing installs an icon no entry or MIME type names.
for program in tracel tracel-cli; do
    grep -q "<binary>$program</binary>" "$metainfo" || fail "the metadata does not provide $program"
done
stray=$(find "$prefix/share/icons" -type f ! -name "$id.*")
[ -z "$stray" ] || fail "icons nothing shows: $stray"

[ "$failed" -eq 0 ] && echo "passed"
exit "$failed"
