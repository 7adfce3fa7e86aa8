#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders a manual page as man(1) shows it at 80 columns and fails on any
# warning of the formatter, on a missing section, and, given the program,
# on a long option of its --help that the manual does not describe.
#   manual_test.sh MANUAL [PROGRAM]
set -eu
manual=$1 program=${2:-}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
command -v man >/dev/null 2>&1 || { echo "FAILED: man is not installed (scripts/setup installs man-db)"; exit 1; }

# The manuals hold Japanese menu names: render them in a UTF-8 locale.
status=0
LC_ALL=C.UTF-8 MANWIDTH=80 MAN_KEEP_FORMATTING= man --warnings -l "$manual" \
    >"$out/page" 2>"$out/warnings" || status=$?
failed=0
fail() { echo "FAILED: $*"; failed=1; }
[ "$status" -eq 0 ] || fail "man exited with $status"
if [ -s "$out/warnings" ]; then
    cat "$out/warnings"
    fail "the formatter warned"
fi
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
    grep -q "^$section\$" "$out/page" || fail "no section $section"
done
width=$(LC_ALL=C.UTF-8 wc -L <"$out/page")
[ "$width" -le 80 ] || fail "a line is $width columns wide"

if [ -n "$program" ]; then
    "$program" --help | grep -o -E -- '--[a-z][a-z-]*' | sort -u >"$out/options"
    [ -s "$out/options" ] || fail "$program --help lists no option"
    while read -r option; do
        grep -q -E -- "(^|[^a-z-])$option([^a-z-]|\$)" "$out/page" || fail "the manual does not describe $option"
    done <"$out/options"
fi

[ "$failed" -eq 0 ] && echo "passed"
exit "$failed"
