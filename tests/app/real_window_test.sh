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
for tool in xvfb-run Xvfb xdotool; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
mkdir -p "$out"
# A copy: the save over the photo must not be tried on the sample itself.
cp "$photo" "$out/photo.jpg"
cp "$photo" "$out/original.jpg"
photo=$out/photo.jpg
if ! xvfb-run -a -s "-screen 0 1280x1024x24" true >/dev/null 2>&1; then
    echo "skipped: Xvfb cannot start here"
    exit 77
fi

exec xvfb-run -a -s "-screen 0 1280x1024x24" sh -eu -c '
tracel=$1 probe=$2 photo=$3 out=$4
export QT_QPA_PLATFORM=xcb
"$tracel" >"$out/tracel.log" 2>&1 &
pid=$!
fail() { echo "FAILED: $*"; kill "$pid" 2>/dev/null || true; cat "$out/tracel.log"; exit 1; }
# Waits up to ten seconds for a window whose caption matches $1.
window() {
    for _ in $(seq 100); do
        w=$(xdotool search --name "$1" 2>/dev/null | head -n 1) || true
        [ -n "$w" ] && { echo "$w"; return 0; }
        sleep 0.1
    done
    return 1
}
main=$(window "^無題 - Tracel! 1\.0$") || fail "no window captioned 無題 - Tracel! 1.0"
sleep 1
"$probe" capture "$main" "$out/started.png" || fail "the window is blank"

xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers ctrl+o
# The open dialog is the new window of the program that takes the focus.
dialog=""
for _ in $(seq 100); do
    for w in $(xdotool search --pid "$pid" --onlyvisible 2>/dev/null); do
        [ "$w" != "$main" ] && dialog=$w
    done
    [ -n "$dialog" ] && break
    sleep 0.1
done
[ -n "$dialog" ] || fail "Ctrl+O showed no dialog"
sleep 0.5
xdotool windowfocus --sync "$dialog"
xdotool type --delay 2 "$photo"
xdotool key Return
name=$(basename "$photo")
window "^$name - Tracel! 1\.0$" >/dev/null || fail "the caption never named $name"
sleep 1
"$probe" capture "$main" "$out/drawing.png" || fail "the window is blank after opening"
"$probe" drawing "$main" "$photo" || fail "the window does not show the drawing of $name"

# Saving over the photo shown: the replace question answered はい, then the failure box.
xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers ctrl+s
save=""
for _ in $(seq 100); do
    for w in $(xdotool search --pid "$pid" --onlyvisible 2>/dev/null); do
        [ "$w" != "$main" ] && save=$w
    done
    [ -n "$save" ] && break
    sleep 0.1
done
[ -n "$save" ] || fail "Ctrl+S showed no dialog"
sleep 0.5
xdotool windowfocus --sync "$save"
xdotool key ctrl+a
xdotool type --delay 2 "$photo"
xdotool key Return
sleep 0.5
xdotool key alt+y
box=$(window "^エラー$") || fail "saving over the photo shown was not refused"
cmp -s "$photo" "$out/original.jpg" || fail "saving over the photo shown changed it"
xdotool windowfocus --sync "$box"
xdotool key Return
for _ in $(seq 100); do
    xdotool search --name "^エラー$" >/dev/null 2>&1 || break
    sleep 0.1
done
cmp -s "$photo" "$out/original.jpg" || fail "the photo changed after the failure box"

xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers alt+f
sleep 0.3
xdotool key x
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" || fail "tracel exited with an error"; echo "passed"; exit 0; }
    sleep 0.1
done
fail "File > Exit did not end the program"
' sh "$tracel" "$probe" "$photo" "$out"
