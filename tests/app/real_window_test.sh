#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the real program on a virtual X display and uses it as a person would:
# the untitled window appears and is not blank, Ctrl+O opens the photo typed
# into the open dialog, the window shows exactly its drawing, Ctrl+S over the
# photo itself, answered はい, fails with the error box and leaves the photo as
# it was, and File > Exit ends the program without a question.
#   real_window_test.sh TRACEL WINDOW_PROBE PHOTO OUT_DIR
# Exits 77 (skipped) only when no virtual display can be started.
set -eu
tracel=$1 probe=$2 photo=$3 out=$4
waits=$(dirname "$0")/xvfb_wait.sh
on_own_display=$(dirname "$0")/on_own_display.sh
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
mkdir -p "$out"
# A copy: the save over the photo must not be tried on the sample itself.
cp "$photo" "$out/photo.jpg"
cp "$photo" "$out/original.jpg"
photo=$out/photo.jpg
exec "$on_own_display" 1280x1024x24 sh -eu -c '
tracel=$1 probe=$2 photo=$3 out=$4
. "$5"
export QT_QPA_PLATFORM=xcb
"$tracel" >"$out/tracel.log" 2>&1 &
pid=$!
fail() { echo "FAILED: $*"; kill "$pid" 2>/dev/null || true; cat "$out/tracel.log"; exit 1; }
main=$(window_named "^無題 - Tracel! 1\.0$") || fail "no window captioned 無題 - Tracel! 1.0"
wait_until "$probe" capture "$main" "$out/started.png" || fail "the window is blank"

focus_window "$main" || fail "the window never took the focus"
xdotool key --clearmodifiers ctrl+o
# The open dialog is the new window of the program.
dialog=$(other_window "$pid" "" "$main") || fail "Ctrl+O showed no dialog"
focus_window "$dialog" || fail "the open dialog never took the focus"
xdotool type --delay 2 "$photo"
xdotool key Return
name=$(basename "$photo")
window_named "^$name - Tracel! 1\.0$" >/dev/null || fail "the caption never named $name"
wait_until "$probe" drawing "$main" "$photo" || fail "the window does not show the drawing of $name"
"$probe" capture "$main" "$out/drawing.png" || fail "the window is blank after opening"

# Saving over the photo shown: the replace question answered はい, then the failure box.
focus_window "$main" || fail "the window never took the focus back"
xdotool key --clearmodifiers ctrl+s
save=$(other_window "$pid" "" "$main") || fail "Ctrl+S showed no dialog"
focus_window "$save" || fail "the save dialog never took the focus"
xdotool key ctrl+a
xdotool type --delay 2 "$photo"
xdotool key Return
# The question comes under the dialog'"'"'s own caption.
question=$(other_window "$pid" "^$(xdotool getwindowname "$save")$" "$main" "$save") ||
    fail "saving over the photo asked nothing"
focus_window "$question" || fail "the question never took the focus"
xdotool key alt+y
box=$(window_named "^エラー$") || fail "saving over the photo shown was not refused"
cmp -s "$photo" "$out/original.jpg" || fail "saving over the photo shown changed it"
focus_window "$box" || fail "the error box never took the focus"
xdotool key Return
window_gone "^エラー$" || fail "the error box stayed"
cmp -s "$photo" "$out/original.jpg" || fail "the photo changed after the failure box"

focus_window "$main" || fail "the window never took the focus back"
xdotool key --clearmodifiers alt+f
other_window "$pid" "" "$main" >/dev/null || fail "Alt+F opened no menu"
xdotool key x
process_ended "$pid" || fail "File > Exit did not end the program"
wait "$pid" || fail "tracel exited with an error"
echo "passed"
' sh "$tracel" "$probe" "$photo" "$out" "$waits"
