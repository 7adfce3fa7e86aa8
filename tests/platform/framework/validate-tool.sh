#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a validator on a file; exit 77 (skipped) when the tool is not installed.
tool=$1
shift
command -v "$tool" >/dev/null 2>&1 || { echo "$tool not installed: skipped"; exit 77; }
exec "$tool" "$@"
