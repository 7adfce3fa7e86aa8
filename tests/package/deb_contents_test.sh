#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks what the three packages declare and hold: name, version, section and
# the split of their dependencies (the window's font as alternatives, Qt's
# translations and libheif recommended; nothing of Qt, X or fonts for the
# command line; the interpreter and NumPy for the module, Dask recommended),
# a -dbgsym package for each, exactly the files of the table, and in each
# the copyright file and a changelog whose newest entry is this version.
#   deb_contents_test.sh DEB_DIR FILE_TABLE VERSION
set -eu
dir=$1 table=$2 version=$3
arch=$(dpkg --print-architecture)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
deb() { echo "$dir/${1}_${version}_$arch.deb"; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
# The names of a relation field, one a line, alternatives kept as a|b|c.
names() { field "$1" "$2" | tr ',' '\n' | sed 's/([^)]*)//g; s/:any//g; s/ //g' | grep -v '^$' || true; }
has() { names "$1" "$2" | grep -q -x -F -- "$3" || fail "$1's $2 lacks $3 (it is: $(field "$1" "$2"))"; }

for package in tracel tracel-cli python3-tracel; do
    [ -f "$(deb "$package")" ] || { fail "no $(deb "$package")"; continue; }
    [ -f "$(deb "$package-dbgsym")" ] || fail "no debug symbols package $package-dbgsym"
    [ "$(field "$package" Package)" = "$package" ] || fail "$package: Package: $(field "$package" Package)"
    [ "$(field "$package" Version)" = "$version" ] || fail "$package: Version: $(field "$package" Version)"
    [ "$(field "$package" Architecture)" = "$arch" ] || fail "$package: Architecture: $(field "$package" Architecture)"
    echo "$package: Depends: $(field "$package" Depends)"
    echo "$package: Recommends: $(field "$package" Recommends)"
    has "$package" Depends libc6
    has "$package" Recommends libheif1
    for unwanted in libheif1 libasan8 libubsan1; do
        names "$package" Depends | grep -q -x -F "$unwanted" && fail "$package depends on $unwanted"
    done
done
[ "$(field tracel Section)" = graphics ] || fail "tracel: Section: $(field tracel Section)"
[ "$(field tracel-cli Section)" = graphics ] || fail "tracel-cli: Section: $(field tracel-cli Section)"
[ "$(field python3-tracel Section)" = python ] || fail "python3-tracel: Section: $(field python3-tracel Section)"

for library in libqt6widgets6 libqt6gui6 libqt6core6 libjpeg62-turbo libpng16-16 libtiff6 libwebp7 \
    libgif7 libimagequant0 libtbb12 'fonts-noto-cjk|fonts-ipafont-gothic|fonts-vlgothic'; do
    has tracel Depends "$library"
done
has tracel Recommends qt6-translations-l10n
names tracel Depends | grep -q -x qt6-translations-l10n && fail "tracel depends on qt6-translations-l10n"
for library in libjpeg62-turbo libpng16-16 libtiff6 libwebp7 libgif7 libimagequant0 libtbb12; do
    has tracel-cli Depends "$library"
done
# A batch server must not pull in a desktop.
desktop=$(names tracel-cli Depends | grep -E '(^|\|)(libqt|qt6-|libx11|libxcb|libgl|fonts-)' || true)
[ -z "$desktop" ] || fail "tracel-cli depends on $desktop"
has python3-tracel Depends python3-numpy
names python3-tracel Depends | grep -q -x python3 || fail "python3-tracel names no python3 (\${python3:Depends})"
has python3-tracel Recommends python3-dask
has python3-tracel Recommends python3-distributed
desktop=$(names python3-tracel Depends | grep -E '(^|\|)(libqt|qt6-|libx11|fonts-)' || true)
[ -z "$desktop" ] || fail "python3-tracel depends on $desktop"

# Exactly the files of the table, package by package.
grep -v '^#' "$table" | LC_ALL=C sort >"$out/expected"
for package in tracel tracel-cli python3-tracel; do
    dpkg-deb -c "$(deb "$package")" | awk -v p="$package" '$1 !~ /^d/ { sub(/^\.\//, "", $6); print p " " $6 }'
done | LC_ALL=C sort >"$out/held"
diff -u "$out/expected" "$out/held" || fail "the packages hold other files than $table (- missing, + stray)"
# Side by side: no path in two packages.
shared=$(cut -d' ' -f2 "$out/held" | sort | uniq -d)
[ -z "$shared" ] || fail "files in two packages: $shared"

for package in tracel tracel-cli python3-tracel; do
    rm -rf "$out/root"
    dpkg-deb -x "$(deb "$package")" "$out/root"
    doc=$out/root/usr/share/doc/$package
    cmp -s "$doc/copyright" "$(dirname "$0")/../../debian/copyright" ||
        fail "$package: its copyright file is not debian/copyright"
    newest=$(zcat "$doc/changelog.gz" | sed -n '1s/^tracel (\([^)]*\)).*/\1/p')
    [ "$newest" = "$version" ] || fail "$package: the changelog's newest entry is '$newest'"
done

[ "$failed" -eq 0 ] && echo "passed"
exit "$failed"
