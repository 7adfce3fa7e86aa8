#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The window's package accepts any one of several Japanese fonts (its Depends
# gives them as alternatives). For each: the font package's files carry a
# family that the dialogs' fallback list names, and the unpacked window starts
# and reads that font, with fontconfig shown nothing else. The first
# alternative is taken from this system, the others from the packages that
# scripts/setup downloads.
#   deb_fonts_test.sh DEB_DIR FONT_DEB_DIR DIALOGS_SOURCE
set -eu
deb=$(ls "$1"/tracel_*.deb) fonts=$2 source=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
failed=0
fail() { echo "FAILED: $*"; failed=1; }

alternatives=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep 'fonts-' | tr '|' '\n' | sed 's/([^)]*)//; s/ //g')
[ "$(echo "$alternatives" | wc -l)" -ge 2 ] || fail "the Depends offers no font alternatives: $alternatives"
# The families the dialogs ask for, in order.
families=$(grep -A3 'font.setFamilies' "$source" | grep -o 'QStringLiteral("[^"]*")' | sed 's/QStringLiteral("\(.*\)")/\1/')
class=$(sed -n 's/^StartupWMClass=//p' "$work"/root/usr/share/applications/*.desktop)

for package in $alternatives; do
    dir=$work/$package
    mkdir -p "$dir/fonts"
    if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -q '^installed$'; then
        dpkg -L "$package" | grep -E '\.(ttf|otf|ttc)$' | xargs -I{} ln -s {} "$dir/fonts/"
    else
        set -- "$fonts/${package}_"*.deb
        [ -f "$1" ] || { fail "$package: neither installed nor in $fonts (scripts/setup downloads it)"; continue; }
        dpkg-deb -x "$1" "$dir/unpacked"
        find "$dir/unpacked" -type f \( -name '*.ttf' -o -name '*.otf' -o -name '*.ttc' \) -exec ln -s {} "$dir/fonts/" \;
    fi
    ls "$dir/fonts"/* >/dev/null 2>&1 || { fail "$package holds no font file"; continue; }
    match=$(fc-scan --format '%{family}\n' "$dir/fonts"/* | tr ',' '\n' | grep -x -F "$families" | head -n 1) || true
    [ -n "$match" ] || fail "$package: none of its families ($(fc-scan --format '%{family} ' "$dir/fonts"/*)) is in the dialogs' list"
    echo "$package: family '$match'"

    # Only this package's fonts: the window must start and read them.
    cat >"$dir/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig><dir>$dir/fonts</dir><cachedir>$dir/cache</cachedir></fontconfig>
CONF
    mkdir -p "$dir/home"
    status=0
    (cd "$dir" && HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_CACHE_HOME="$dir/home/.cache" \
        FONTCONFIG_FILE="$dir/fonts.conf" "$here/window_on_xvfb.sh" "$work/root/usr/bin/tracel" \
        "$dir/window.trace" "$class") || status=$?
    [ "$status" -eq 77 ] && exit 77
    [ "$status" -eq 0 ] || { fail "$package: the window did not start and end with it"; continue; }
    grep -E "open(at)?\(.*\"$dir/fonts/[^\"]*\"" "$dir/window.trace" | grep -v -q ENOENT ||
        fail "$package: the window read none of its fonts"
    if grep -E "open(at)?\(.*\"/usr/share/fonts/" "$dir/window.trace" | grep -v -q ENOENT; then
        fail "$package: the window read a font of the system's as well"
    fi
done

[ "$failed" -eq 0 ] && echo "passed"
exit "$failed"
