#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Shows the framework's test application on a virtual X display with its File
# menu open and saves a picture of the whole screen.
#   scripts/framework-screenshot.sh BUILD_DIR [OUT.png]
# Needs xvfb and ImageMagick's import.
set -eu
build=${1:?build directory}
out=${2:-$build/framework-screenshot.png}
demo="$build/tests/platform/framework/tracel_framework_demo"
[ -x "$demo" ] || { echo "build tracel_framework_demo first: $demo" >&2; exit 1; }
case "$out" in /*) ;; *) out="$(pwd)/$out" ;; esac
"$(dirname "$0")/../tests/app/on_own_display.sh" 1024x768x24 sh -c '
    QT_QPA_PLATFORM=xcb "$1" --open-menu &
    pid=$!
    sleep 3
    import -window root "$2"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
' sh "$demo" "$out"
echo "saved $out"
