#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts an unpacked tracel on a virtual X display of its own, traced into
# TRACE: the untitled window must appear with the WM_CLASS whose class is
# WM_CLASS (what the desktop entry's StartupWMClass names), and File > Exit
# must close it with status 0. Run from a folder of the caller's, with HOME
# and the font configuration the caller chose.
#   window_on_xvfb.sh PROGRAM TRACE WM_CLASS
# Exits 77 (skipped) only when no virtual display can be started or strace
# cannot trace here.
set -eu
for tool in Xvfb xdotool xprop strace; do
    command -v "$tool" >/dev/null 2>&1 ||
        { echo "FAILED: $tool is not installed (scripts/setup installs it)"; exit 1; }
done
strace -o /dev/null true 2>/dev/null || { echo "skipped: strace cannot trace processes here"; exit 77; }

app=$(cd "$(dirname "$0")/../app" && pwd)
export TRACEL_PROGRAM="$1" TRACEL_TRACE="$2" TRACEL_WM_CLASS="$3" TRACEL_WAITS="$app/xvfb_wait.sh"
"$app/on_own_display.sh" 1024x768x24 sh -eu -c '
. "$TRACEL_WAITS"
export QT_QPA_PLATFORM=xcb
env -u LD_LIBRARY_PATH strace -f -e trace=file -o "$TRACEL_TRACE" "$TRACEL_PROGRAM" >tracel.log 2>&1 &
pid=$!
fail() { echo "FAILED: $*"; kill "$pid" 2>/dev/null || true; cat tracel.log; exit 1; }
main=$(window_named "^無題 - Tracel! 1\.0$") || fail "no window captioned 無題 - Tracel! 1.0"
# WM_CLASS(STRING) = "instance", "class": docks match the class to StartupWMClass.
class=$(xprop -id "$main" WM_CLASS | sed -n "s/^WM_CLASS(STRING) = \"[^\"]*\", \"\([^\"]*\)\"$/\1/p")
[ "$class" = "$TRACEL_WM_CLASS" ] || fail "the window'"'"'s WM_CLASS is $(xprop -id "$main" WM_CLASS), the entry says $TRACEL_WM_CLASS"
focus_window "$main" || fail "the window never took the focus"
xdotool key --clearmodifiers alt+f
# The program runs under strace: its menu is the display'"'"'s one other window.
other_window "" "" "$main" >/dev/null || fail "Alt+F opened no menu"
xdotool key x
process_ended "$pid" || fail "File > Exit did not end the program"
wait "$pid" || fail "tracel exited with $?"
'
