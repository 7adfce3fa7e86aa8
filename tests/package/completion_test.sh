#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Loads the bash completion of tracel-cli as bash-completion does and checks
# what it offers, word by word, against a table of command lines, and
# against the options and values the program's --help lists.
#   completion_test.sh COMPLETION_SCRIPT TRACEL_CLI
set -u
script=$1 program=$2
library=/usr/share/bash-completion/bash_completion
[ -r "$library" ] || { echo "FAILED: bash-completion is not installed (scripts/setup installs it)"; exit 1; }
help=$("$program" --help) || { echo "FAILED: $program --help"; exit 1; }

# shellcheck source=/dev/null
. "$library"
# shellcheck source=/dev/null
. "$script"

failures=0
registered=$(complete -p tracel-cli 2>&1)
if [ "$registered" != "complete -F _tracel_cli tracel-cli" ]; then
    echo "FAILED: complete -p tracel-cli printed: $registered"
    failures=1
fi

# Photos, another file and a folder to complete names from.
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
mkdir photos
touch cat.jpg DOG.PNG notes.txt photos/inside.webp

# What the completion offers (sorted) for the words of a command line, split
# as bash splits them ("=" is a word of its own); the last word is the one
# being completed.
offers() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    # bash splits "--mode=g" into three words; the typed line has no spaces.
    COMP_LINE=$(echo "${COMP_WORDS[*]}" | sed 's/ = /=/g; s/ =$/=/')
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _tracel_cli tracel-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

# expected offers | the command line's words ('' is an empty word)
while IFS='|' read -r expected line; do
    expected=$(echo "$expected" | sed 's/ *$//')
    eval "words=($line)"
    got=$(offers "${words[@]}")
    if [ "$got" != "$expected" ]; then
        echo "FAILED: [$line] offered [$got], expected [$expected]"
        failures=1
    fi
done <<'EOF'
--mode                                      | tracel-cli --mo
gray mono                                   | tracel-cli --mode ''
gray mono                                   | tracel-cli -m ''
mono                                        | tracel-cli -q --mode m
mono                                        | tracel-cli --mode = m
gray mono                                   | tracel-cli --mode = ''
bmp gif jpeg jpg png tif tiff webp          | tracel-cli --format ''
jpeg jpg                                    | tracel-cli -f j
--flatten --force --format                  | tracel-cli --f
--quiet                                     | tracel-cli cat.jpg --q
--max-pixels --mode                         | tracel-cli --m
                                            | tracel-cli --jobs ''
                                            | tracel-cli --max-pixels ''
DOG.PNG cat.jpg photos                      | tracel-cli ''
DOG.PNG cat.jpg photos                      | tracel-cli --mode mono ''
photos/inside.webp                          | tracel-cli photos/
photos                                      | tracel-cli -d ''
photos                                      | tracel-cli --out-dir ''
DOG.PNG cat.jpg notes.txt photos            | tracel-cli -o ''
EOF

# Every long option of --help, and every value it lists as a|b|c.
expected=$(echo "$help" | grep -o -E -- '--[a-z][a-z-]*' | LC_ALL=C sort -u | tr '\n' ' ' | sed 's/ $//')
got=$(offers tracel-cli --)
[ "$got" = "$expected" ] || { echo "FAILED: [--] offered [$got], --help lists [$expected]"; failures=1; }
echo "$help" | grep -o -E -- '--[a-z-]+ [a-z0-9]+(\|[a-z0-9]+)+' | while read -r option values; do
    expected=$(echo "$values" | tr '|' '\n' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
    got=$(offers tracel-cli "$option" '')
    [ "$got" = "$expected" ] || { echo "FAILED: [$option] offered [$got], --help lists [$expected]"; exit 1; }
done || failures=1

[ "$failures" -eq 0 ] && echo "passed"
exit "$failures"
