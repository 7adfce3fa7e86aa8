#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs lintian on the package: prints every tag down to pedantic and
# informational ones, and fails on an error or a warning.
#   deb_lintian_test.sh DEB_DIR
set -eu
deb=$(ls "$1"/*.deb)
command -v lintian >/dev/null 2>&1 ||
    { echo "FAILED: lintian is not installed (scripts/setup installs it)"; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
lintian --fail-on error,warning --display-info --pedantic "$deb" >"$log" 2>&1 || status=$?
# CI runs as root, which lintian mentions; that is no finding about the package.
grep -v '^running with root privileges is not recommended!$' "$log" || true
[ "$status" -eq 0 ] || { echo "FAILED: lintian reports errors or warnings (status $status)"; exit 1; }
echo "passed"
