#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# tracel --version and --help answer on standard output and exit 0 with no
# display to show a window on; an answer that cannot be written exits 1.
#   info_options_test.sh TRACEL VERSION
set -u
tracel=$1 version=$2
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
fail() { echo "FAILED: $*"; exit 1; }
out=$("$tracel" --version 2>/dev/null) || fail "--version exited $?"
[ "$out" = "tracel $version" ] || fail "--version printed: $out"
out=$("$tracel" --help 2>/dev/null) || fail "--help exited $?"
case $out in "Usage: tracel "*) ;; *) fail "--help printed: $out" ;; esac
for option in --version --help; do
    "$tracel" "$option" >/dev/full 2>/dev/null && fail "$option into /dev/full exited 0"
done
echo passed
