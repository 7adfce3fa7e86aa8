#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Every tracked source file names its licence in its first lines: C and C++,
# Python, CMake, shell and other scripts (after the shebang line), the
# templates built into the program and its manuals, and the desktop entry.
# The AppStream metadata is offered under CC0-1.0 (debian/copyright), all
# else under GPL-3.0-or-later. A copy of the tree without git is skipped.
#   spdx_test.sh SOURCE_DIR
set -u
cd "$1" || exit 1
git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
    { echo "skipped: not a git checkout, so which files are tracked is unknown"; exit 77; }

failed=0
checked=0
git ls-files -z --cached --others --exclude-standard | tr '\0' '\n' | {
while IFS= read -r file; do
    [ -f "$file" ] || continue
    case "$file" in
    tests/fixtures/* | fuzz/corpus/*) continue ;;
    *.metainfo.xml.in) licence=CC0-1.0 ;;
    *.c | *.cc | *.cpp | *.h | *.hpp | *.h.in | *.py | *.pyi | *.cmake | */CMakeLists.txt | CMakeLists.txt | \
        *.sh | *.1.in | *.desktop | debian/rules | packaging/completion/*) licence=GPL-3.0-or-later ;;
    *)
        # Any other file that the system runs: a script with a shebang line.
        head -c 2 "$file" | grep -q '^#!' || continue
        licence=GPL-3.0-or-later
        ;;
    esac
    checked=$((checked + 1))
    if ! head -n 3 "$file" | grep -q "SPDX-License-Identifier: $licence\( \|-->\|\$\)"; then
        echo "FAILED: $file: no 'SPDX-License-Identifier: $licence' in its first three lines"
        failed=1
    fi
done
[ "$checked" -gt 0 ] || { echo "FAILED: no source file found"; failed=1; }
[ "$failed" -eq 0 ] && echo "passed: $checked source files"
exit "$failed"
}
