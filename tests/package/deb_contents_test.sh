#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks what the package declares and holds: its name and version, the
# dependencies dpkg-shlibdeps found plus the font and Qt's Japanese
# translation, libheif as a recommendation, no sanitizer runtime, exactly
# the files of the table under /usr, and a changelog whose newest entry is
# this version.
#   deb_contents_test.sh DEB_DIR FILE_TABLE VERSION
set -eu
deb=$(ls "$1"/*.deb) table=$2 version=$3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
field() { dpkg-deb -f "$deb" "$1"; }

[ "$(field Package)" = tracel ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = graphics ] || fail "Section: $(field Section)"
depends=$(field Depends)
echo "Depends: $depends"
echo "Recommends: $(field Recommends)"
# Each name must be a whole entry of the list, not part of another name.
has() { echo ", $1," | sed 's/ ([^)]*)//g' | grep -q ", $2,"; }
for package in fonts-noto-cjk qt6-translations-l10n libqt6widgets6 libqt6gui6 libqt6core6 \
    libjpeg62-turbo libpng16-16 libtiff6 libwebp7 libgif7 libimagequant0 libtbb12 libc6; do
    has "$depends" "$package" || fail "Depends lacks $package"
done
for package in libheif1 libasan8 libubsan1; do
    has "$depends" "$package" && fail "Depends names $package"
done
has "$(field Recommends)" libheif1 || fail "Recommends: $(field Recommends), expected libheif1"
[ -n "$(field Description)" ] || fail "no Description"

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | LC_ALL=C sort >"$out/held"
# The Python module is installed by cmake --install only, never packaged.
grep -v -e '^#' -e '^lib/python' "$table" >"$out/expected"
diff -u "$out/expected" "$out/held" || fail "the package holds other files than $table (- missing, + stray)"

dpkg-deb -x "$deb" "$out/root"
newest=$(zcat "$out/root/usr/share/doc/tracel/changelog.gz" | sed -n '1s/^tracel (\([^)]*\)).*/\1/p')
[ "$newest" = "$version" ] || fail "the changelog's newest entry is '$newest', the package $version"

[ "$failed" -eq 0 ] && echo "passed"
exit "$failed"
