#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package of this build tree into OUT_DIR, as scripts/package
# does for the package preset.
#   deb_build.sh CPACK CPACK_CONFIG OUT_DIR
set -eu
cpack=$1 config=$2 out=$3
rm -rf "$out"
"$cpack" -G DEB --config "$config" -B "$out"
set -- "$out"/*.deb
[ "$#" -eq 1 ] && [ -f "$1" ] || { echo "FAILED: cpack made no single .deb in $out"; exit 1; }
echo "built $1 ($(stat -c %s "$1") bytes)"
