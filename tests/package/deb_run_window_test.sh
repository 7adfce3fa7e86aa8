#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Unpacks the tracel package into an empty folder outside the build and starts
# its tracel on a virtual X display, traced (window_on_xvfb.sh): the window
# appears with the WM_CLASS its desktop entry names and File > Exit closes
# it; Qt's Japanese translation and a CJK font were read from the system, and
# no file of the source or build tree was touched.
#   deb_run_window_test.sh DEB_DIR TREE...
set -eu
deb=$(ls "$1"/tracel_*.deb)
shift
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
cd "$work"
# A home of its own: the window reads its settings and fontconfig its cache there.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME"

class=$(sed -n 's/^StartupWMClass=//p' root/usr/share/applications/*.desktop)
status=0
"$here/window_on_xvfb.sh" root/usr/bin/tracel window.trace "$class" || status=$?
[ "$status" -eq 0 ] || exit "$status"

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
