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
for tool in xvfb-run Xvfb xdotool xprop strace; do
    command -v "$tool" >/dev/null 2>&1 ||
        { echo "FAILED: $tool is not installed (scripts/setup installs it)"; exit 1; }
done
strace -o /dev/null true 2>/dev/null || { echo "skipped: strace cannot trace processes here"; exit 77; }
xvfb-run -a -s "-screen 0 1024x768x24" true >/dev/null 2>&1 ||
    { echo "skipped: Xvfb cannot start here"; exit 77; }

export TRACEL_PROGRAM="$1" TRACEL_TRACE="$2" TRACEL_WM_CLASS="$3"
xvfb-run -a -s "-screen 0 1024x768x24" sh -eu -c '
export QT_QPA_PLATFORM=xcb
env -u LD_LIBRARY_PATH strace -f -e trace=file -o "$TRACEL_TRACE" "$TRACEL_PROGRAM" >tracel.log 2>&1 &
pid=$!
fail() { echo "FAILED: $*"; kill "$pid" 2>/dev/null || true; cat tracel.log; exit 1; }
main=""
for _ in $(seq 200); do
    main=$(xdotool search --name "^無題 - Tracel! 1\.0$" 2>/dev/null | head -n 1) || true
    [ -n "$main" ] && break
    sleep 0.1
done
[ -n "$main" ] || fail "no window captioned 無題 - Tracel! 1.0"
# WM_CLASS(STRING) = "instance", "class": docks match the class to StartupWMClass.
class=$(xprop -id "$main" WM_CLASS | sed -n "s/^WM_CLASS(STRING) = \"[^\"]*\", \"\([^\"]*\)\"$/\1/p")
[ "$class" = "$TRACEL_WM_CLASS" ] || fail "the window'"'"'s WM_CLASS is $(xprop -id "$main" WM_CLASS), the entry says $TRACEL_WM_CLASS"
sleep 1
xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers alt+f
sleep 0.3
xdotool key x
for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" || fail "tracel exited with $?"; exit 0; }
    sleep 0.1
done
fail "File > Exit did not end the program"
'
