#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The user's own install, as the README gives it: cmake --install into
# ~/.local with --strip (HOME is a folder of the test's). The programs are
# stripped and run, man finds both manuals and bash-completion the
# completion from PATH alone, and Debian's python3 imports the module with no
# PYTHONPATH, from the user's site-packages.
#   user_install_test.sh BUILD_DIR OUT_DIR
set -eu
build=$1 out=$2
rm -rf "$out"
mkdir -p "$out/home"
HOME=$(cd "$out/home" && pwd)
export HOME
unset PYTHONUSERBASE PYTHONPATH XDG_DATA_HOME MANPATH || true
prefix=$HOME/.local
cmake --install "$build" --prefix "$prefix" --strip >"$out/install.log" ||
    { cat "$out/install.log"; echo "FAILED: cmake --install --strip"; exit 1; }

failed=0
fail() { echo "FAILED: $*"; failed=1; }
export PATH="$prefix/bin:/usr/bin:/bin"

for program in tracel tracel-cli; do
    file -L "$prefix/bin/$program" | grep -q ', stripped' ||
        fail "$program is not stripped: $(file -L "$prefix/bin/$program")"
done
module=$(find "$prefix/lib" -name '_tracel*.so')
file -L "$module" | grep -q ', stripped' || fail "the module is not stripped: $(file -L "$module")"
[ "$(tracel-cli --version)" = "tracel-cli $(sed -n '1s/^tracel (\([^)]*\)).*/\1/p' "$(dirname "$0")/../../debian/changelog")" ] ||
    fail "tracel-cli --version printed: $(tracel-cli --version)"

for page in tracel tracel-cli; do
    found=$(man -w "$page" 2>/dev/null) || true
    [ "$found" = "$prefix/share/man/man1/$page.1.gz" ] || fail "man -w $page found '$found'"
done
if [ -r /usr/share/bash-completion/bash_completion ]; then
    # bash-completion looks under XDG_DATA_DIRS and beside each PATH entry.
    registered=$(bash -c '. /usr/share/bash-completion/bash_completion
        __load_completion tracel-cli && complete -p tracel-cli' 2>&1) || true
    [ "$registered" = "complete -F _tracel_cli tracel-cli" ] ||
        fail "bash-completion did not load the completion: $registered"
else
    fail "bash-completion is not installed (scripts/setup installs it)"
fi

cd "$out"
# Debian's python3; a sanitizer build's module needs its runtime preloaded
# in the interpreter (TRACEL_PYTHON_PRELOAD, set by CTest), and nothing else.
python3() {
    if [ -n "${TRACEL_PYTHON_PRELOAD:-}" ]; then
        LD_PRELOAD=$TRACEL_PYTHON_PRELOAD ASAN_OPTIONS=detect_leaks=0 /usr/bin/python3 "$@"
    else
        /usr/bin/python3 "$@"
    fi
}
where=$(python3 -c 'import tracel; print(tracel.__file__)' 2>&1) || fail "python3 cannot import tracel: $where"
case "$where" in
"$prefix"/lib/python3.*/site-packages/tracel/__init__.py) ;;
*) fail "python3 imported tracel from $where" ;;
esac
drawn=$(python3 -c 'import numpy, tracel
print(tracel.draw(numpy.full((5, 7, 3), 128, numpy.uint8)).shape)' 2>&1) || fail "tracel.draw failed: $drawn"
[ "$drawn" = "(5, 7)" ] || fail "tracel.draw gave $drawn"

[ "$failed" -eq 0 ] && echo "passed"
exit "$failed"
