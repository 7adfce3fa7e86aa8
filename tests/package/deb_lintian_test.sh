#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs lintian on the build's .changes (the three packages, their -dbgsym
# packages and the build record) down to pedantic and informational tags, and
# fails on any tag at all; tags overridden in debian/*.lintian-overrides are
# listed, each override says why it stands.
#   deb_lintian_test.sh DEB_DIR
set -eu
changes=$(ls "$1"/*.changes)
command -v lintian >/dev/null 2>&1 ||
    { echo "FAILED: lintian is not installed (scripts/setup installs it)"; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
lintian --fail-on error,warning,info,pedantic --pedantic --display-info --display-experimental \
    --show-overrides "$changes" >"$log" 2>&1 || status=$?
# CI runs as root, which lintian mentions; that is no finding about the packages.
grep -v '^running with root privileges is not recommended!$' "$log" || true
[ "$status" -eq 0 ] || { echo "FAILED: lintian reports tags (status $status)"; exit 1; }
tags=$(grep -c -E '^[EWIPX]: ' "$log" || true)
[ "$tags" -eq 0 ] || { echo "FAILED: lintian printed $tags tags"; exit 1; }
echo "passed"
