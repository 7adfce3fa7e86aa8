#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Unpacks the package into an empty folder outside the build and starts its
# tracel on a virtual X display, traced: the untitled window appears, File >
# Exit closes it with status 0, Qt's Japanese translation and a CJK font were
# read from the system, and no file of the source or build tree was touched.
#   deb_run_window_test.sh DEB_DIR TREE...
# Exits 77 (skipped) only when no virtual display can be started or strace
# cannot trace here.
set -eu
deb=$(ls "$1"/*.deb)
shift
for tool in xvfb-run Xvfb xdotool strace; do
    command -v "$tool" >/dev/null 2>&1 ||
        { echo "FAILED: $tool is not installed (scripts/setup installs it)"; exit 1; }
done
strace -o /dev/null true 2>/dev/null || { echo "skipped: strace cannot trace processes here"; exit 77; }
xvfb-run -a -s "-screen 0 1024x768x24" true >/dev/null 2>&1 ||
    { echo "skipped: Xvfb cannot start here"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
cd "$work"
# A home of its own: the window reads its settings and fontconfig its cache there.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME"

xvfb-run -a -s "-screen 0 1024x768x24" sh -eu -c '
export QT_QPA_PLATFORM=xcb
env -u LD_LIBRARY_PATH strace -f -e trace=file -o window.trace root/usr/bin/tracel >tracel.log 2>&1 &
pid=$!
fail() { echo "FAILED: $*"; kill "$pid" 2>/dev/null || true; cat tracel.log; exit 1; }
main=""
for _ in $(seq 200); do
    main=$(xdotool search --name "^無題 - Tracel! 1\.0$" 2>/dev/null | head -n 1) || true
    [ -n "$main" ] && break
    sleep 0.1
done
[ -n "$main" ] || fail "no window captioned 無題 - Tracel! 1.0"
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

failed=0
fail() { echo "FAILED: $*"; failed=1; }
opened() { grep -E "open(at)?\(.*\"$1\"" window.trace | grep -v -q ENOENT; }
opened '/usr/share/qt6/translations/qtbase_ja\.qm' || fail "Qt's Japanese translation was not read"
opened '/usr/share/fonts/[^"]*NotoSansCJK[^"]*' || fail "no CJK font was read"
for tree in "$@"; do
    if grep -F -- "$tree" window.trace; then fail "the packaged tracel touched $tree"; fi
done

[ "$failed" -eq 0 ] && echo "passed"
exit "$failed"
