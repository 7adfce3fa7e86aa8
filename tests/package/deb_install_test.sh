#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Each package installs alone, and the three together, on a minimal Debian:
# apt resolves them (simulated, with an empty dpkg database, from this
# machine's package lists) beside the essential and required packages that
# debootstrap's minbase holds, and what they add to those is their
# footprint. The command line's adds nothing of Qt, X or fonts. Prints each
# package's installed size and what it adds (Installed-Size, KiB).
#   deb_install_test.sh DEB_DIR
set -eu
dir=$(cd "$1" && pwd)
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
: >"$work/status"
minimal=$(dpkg-query -W -f='${Package} ${Essential} ${Priority}\n' |
    awk '$2 == "yes" || $3 == "required" { print $1 }' | tr '\n' ' ')

# NAME VERSION of every package apt would install with the given ones.
resolve() {
    # shellcheck disable=SC2086
    apt-get -s -q -o Dir::State::status="$work/status" -o APT::Install-Recommends=false \
        install $minimal "$@" >"$work/apt.log" 2>&1 ||
        { cat "$work/apt.log"; echo "FAILED: apt cannot install $* on a minimal Debian" \
            "(are its package lists there? apt-get update)"; return 1; }
    sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) .*/\1 \2/p' "$work/apt.log" | LC_ALL=C sort
}
resolve >"$work/minimal" || exit 1
# Installed-Size of NAME VERSION lines, summed.
kib() {
    # shellcheck disable=SC2046
    apt-cache show --no-all-versions $(tr ' ' '=') 2>/dev/null | sed -n 's/^Installed-Size: //p' |
        paste -sd+ - | sed 's/^$/0/' | bc
}

debs=""
for package in tracel tracel-cli python3-tracel; do
    deb=$dir/${package}_$(dpkg-deb -f "$dir/${package}_"*"_$arch.deb" Version)_$arch.deb
    debs="$debs $deb"
    resolve "$deb" >"$work/$package.all" || { failed=1; continue; }
    LC_ALL=C comm -13 "$work/minimal" "$work/$package.all" | grep -v "^$package " >"$work/$package.added" || true
    echo "$package: $(dpkg-deb -f "$deb" Installed-Size) KiB; adds $(wc -l <"$work/$package.added")" \
        "packages of $(kib <"$work/$package.added") KiB to a minimal Debian"
done
echo "tracel-cli adds: $(cut -d' ' -f1 "$work/tracel-cli.added" | tr '\n' ' ')"
desktop=$(cut -d' ' -f1 "$work/tracel-cli.added" |
    grep -E '^(libqt|qt6-|libx11|libxcb|libgl|libegl|libwayland|fonts-|fontconfig)' || true)
[ -z "$desktop" ] && [ -s "$work/tracel-cli.added" ] || fail "tracel-cli brings in: $(echo "$desktop" | tr '\n' ' ')"
grep -q '^libqt6widgets6 ' "$work/tracel.added" || fail "the window's set lacks Qt: the resolution is wrong"

# shellcheck disable=SC2086
resolve $debs >"$work/all" || failed=1
for package in tracel tracel-cli python3-tracel; do
    grep -q "^$package " "$work/all" || fail "$package is not installed beside the others"
done

[ "$failed" -eq 0 ] && echo "passed"
exit "$failed"
