# SPDX-License-Identifier: GPL-3.0-or-later
# Waiting on a virtual X display, for the tests that drive the real program:
# each wait polls for the state it names (a window mapped or gone, the focus,
# a file written, a process ended) until a deadline, so a slow machine only
# makes a test slower. Sourced by POSIX sh scripts; WAIT_DEADLINE (seconds,
# 60 unless set) bounds each wait.

: "${WAIT_DEADLINE:=60}"

# Polls until the command "$@" succeeds; fails after the deadline.
wait_until() {
    _wait_end=$(($(date +%s) + WAIT_DEADLINE))
    until "$@" >/dev/null 2>&1; do
        [ "$(date +%s)" -lt "$_wait_end" ] || return 1
        sleep 0.05
    done
}

# Prints the first window shown whose caption matches the regex $1.
_find_named() {
    xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 | grep .
}
window_named() {
    wait_until _find_named "$1" && _find_named "$1"
}

# Waits until no window shown has a caption matching $1.
_none_named() { ! _find_named "$1"; }
window_gone() {
    wait_until _none_named "$1"
}

# Prints a window shown by process $1 ("": by any process) whose caption
# matches the regex $2 ("": any) and that is none of the windows $3...: the
# program's next dialog, question or menu.
_find_other() {
    _pid=$1 _name=$2
    shift 2
    for _w in $(xdotool search --all --onlyvisible ${_pid:+--pid "$_pid"} --name "$_name" 2>/dev/null); do
        _known=false
        for _k in "$@"; do [ "$_w" = "$_k" ] && _known=true; done
        $_known || { echo "$_w"; return 0; }
    done
    return 1
}
other_window() {
    wait_until _find_other "$@" && _find_other "$@"
}

# Gives window $1 the input focus and waits until it has it.
_has_focus() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
focus_window() {
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    wait_until _has_focus "$1"
}

# Waits until window $1 takes drops (the XdndAware property is set).
_takes_drops() { xprop -id "$1" XdndAware 2>/dev/null | grep -q "= "; }
accepts_drops() {
    wait_until _takes_drops "$1"
}

# Waits until the file $1 exists and is not empty.
file_written() {
    wait_until test -s "$1"
}

# Waits until process $1 (a child of this shell) has ended.
_ended() { ! kill -0 "$1" 2>/dev/null; }
process_ended() {
    wait_until _ended "$1"
}
