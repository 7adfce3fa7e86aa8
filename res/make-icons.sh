#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the program and document icons from their SVG sources into the PNG
# sizes the desktop and the window use. Run from anywhere; the PNGs are committed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/icons/png"
mkdir -p "$out"
for name in tracel tracel-document; do
    for size in 16 32 48 64 128 256; do
        if command -v rsvg-convert >/dev/null 2>&1; then
            rsvg-convert -w "$size" -h "$size" "$here/icons/$name.svg" -o "$out/$name-$size.png"
        else
            convert -background none -density 384 "$here/icons/$name.svg" -resize "${size}x${size}" \
                "PNG32:$out/$name-$size.png"
        fi
    done
done
