#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program on a virtual X display, given files by a second X client as
# a file manager drops them, and saved through the real save dialog:
# - a drop is answered at once, also when it ends in an error box that stays
#   open, and a dropped photo is then drawn;
# - Ctrl+S, the type PNGファイル chosen, x2 typed, Enter: x2.png, a PNG.
#   real_drop_and_save_test.sh TRACEL XDND_DROP WINDOW_PROBE PHOTO OUT_DIR
# Exits 77 (skipped) only when no virtual display can be started.
set -eu
tracel=$1 dropper=$2 probe=$3 photo=$4 out=$5
waits=$(dirname "$0")/xvfb_wait.sh
on_own_display=$(dirname "$0")/on_own_display.sh
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
rm -rf "$out"
mkdir -p "$out"
cp "$photo" "$out/photo.jpg"
printf 'hello' >"$out/text.jpg"

exec "$on_own_display" 1280x1024x24 sh -eu -c '
tracel=$1 dropper=$2 probe=$3 out=$4
. "$5"
export QT_QPA_PLATFORM=xcb
"$tracel" >"$out/tracel.log" 2>&1 &
pid=$!
fail() { echo "FAILED: $*"; kill "$pid" 2>/dev/null || true; cat "$out/tracel.log"; exit 1; }
main=$(window_named "^無題 - Tracel! 1\.0$") || fail "no window captioned 無題 - Tracel! 1.0"
accepts_drops "$main" || fail "the window never took drops"

# A file that is no picture: the error box stays open, the drop is answered all the same.
"$dropper" "$main" "$out/text.jpg" 5 || fail "the drop of text.jpg was not answered while the error box is up"
box=$(window_named "^エラー$") || fail "no error box for text.jpg"
focus_window "$box" || fail "the error box never took the focus"
xdotool key Return
window_gone "^エラー$" || fail "the error box stayed"

"$dropper" "$main" "$out/photo.jpg" 5 || fail "the drop of photo.jpg was not answered at once"
window_named "^photo\.jpg - Tracel! 1\.0$" >/dev/null || fail "the dropped photo was not opened"
wait_until "$probe" drawing "$main" "$out/photo.jpg" ||
    fail "the window does not show the drawing of the dropped photo"

# Save: the name field has the focus; the next field is the type chooser.
focus_window "$main" || fail "the window never took the focus back"
xdotool key --clearmodifiers ctrl+s
dialog=$(other_window "$pid" "" "$main") || fail "Ctrl+S showed no dialog"
focus_window "$dialog" || fail "the save dialog never took the focus"
xdotool key ctrl+a
xdotool type --delay 2 x2
xdotool key Tab Down Return
file_written "$out/x2.png" || fail "no x2.png after choosing PNGファイル: $(ls "$out")"
[ ! -e "$out/x2.jpg" ] || fail "x2.jpg was written"
magic=$(head -c 4 "$out/x2.png" | od -An -c | tr -d " ")
[ "$magic" = "211PNG" ] || fail "x2.png is no PNG ($magic)"

kill "$pid"
wait "$pid" 2>/dev/null || true
echo "passed"
' sh "$tracel" "$dropper" "$probe" "$out" "$waits"
