#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs COMMAND with DISPLAY set to a virtual X display of its own. Xvfb picks
# the free display number itself (-displayfd), so runs started at the same
# moment never race for one number or end up on another run's display, as
# xvfb-run -a can.
#   on_own_display.sh SCREEN COMMAND [ARG...]     (SCREEN as WIDTHxHEIGHTxDEPTH)
# Exits with COMMAND's status, or 77 when no virtual display can be started.
set -eu
screen=$1
shift
dir=$(mktemp -d)
xvfb=
cleanup() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkfifo "$dir/number"
Xvfb -displayfd 3 -nolisten tcp -screen 0 "$screen" 3>"$dir/number" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
# Xvfb writes the number once it accepts clients; an Xvfb that cannot start
# closes the pipe with nothing written.
number=
read -r number <"$dir/number" || true
if [ -z "$number" ]; then
    echo "skipped: Xvfb cannot start here: $(cat "$dir/xvfb.log")"
    exit 77
fi
status=0
DISPLAY=:$number "$@" || status=$?
exit "$status"
