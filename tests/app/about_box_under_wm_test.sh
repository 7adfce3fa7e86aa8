#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The about box under a window manager that follows the frame a window asks
# for (fluxbox): the manager allows closing and moving it, but neither
# minimising nor maximising it, as a dialog's frame has no such buttons.
# Saves a picture of the screen as OUT_DIR/about.png.
#   about_box_under_wm_test.sh ABOUT_BOX WINDOW_PROBE OUT_DIR
# Exits 77 (skipped) when Xvfb or fluxbox is missing or cannot start.
set -eu
about=$1 probe=$2 out=$3
waits=$(dirname "$0")/xvfb_wait.sh
on_own_display=$(dirname "$0")/on_own_display.sh
for tool in Xvfb xdotool fluxbox; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
rm -rf "$out"
mkdir -p "$out"
exec "$on_own_display" 800x600x24 sh -eu -c '
about=$1 probe=$2 out=$3
. "$4"
export QT_QPA_PLATFORM=xcb
# A private home, so that no user configuration of fluxbox is read or
# written: no toolbar or wallpaper, and a font for the Japanese caption.
mkdir -p "$out/home/.fluxbox"
printf "session.screen0.toolbar.visible: false\nsession.styleOverlay: %s\n" \
    "$out/home/.fluxbox/overlay" >"$out/home/.fluxbox/init"
printf "background: none\n*font: Noto Sans CJK JP-9\n" >"$out/home/.fluxbox/overlay"
HOME=$out/home fluxbox >"$out/fluxbox.log" 2>&1 &
wm=$!
"$about" >"$out/tracel.log" 2>&1 &
pid=$!
fail() { echo "FAILED: $*"; kill "$pid" "$wm" 2>/dev/null || true; cat "$out/tracel.log"; exit 1; }
box=$(window_named "^バージョン情報 Tracel$") || fail "no about box"
# The manager has taken the box once it lists what it allows.
wait_until "$probe" allows "$box" CLOSE || fail "the about box cannot be closed"
"$probe" allows "$box" MOVE || fail "the about box cannot be moved"
for action in MINIMIZE MAXIMIZE_HORZ MAXIMIZE_VERT; do
    if "$probe" allows "$box" "$action" >/dev/null; then fail "the about box can be $action"; fi
done
wait_until "$probe" capture "$box" "$out/box.png" || fail "the about box is blank"
"$probe" capture root "$out/about.png" || fail "the screen is blank"
kill "$pid" "$wm" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
echo "passed"
' sh "$about" "$probe" "$out" "$waits"
