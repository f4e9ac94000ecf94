#!/usr/bin/env bash
# Drives the bash completion functions of both programs the way bash calls
# them (COMP_WORDS split at '=' as with the default word breaks) and compares
# the offered words. Usage: completion_test.sh COMPLETIONS-DIR
set -uo pipefail
dir=$1
failures=0

# expect PROGRAM "WORDS..." "EXPECTED REPLIES": the last word is completed.
expect() {
    local program=$1 expected=$3 got
    read -ra COMP_WORDS <<<"$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "_$program"
    got="${COMPREPLY[*]}"
    if [[ $got != "$expected" ]]; then
        echo "FAIL: '$2' offered '$got', expected '$expected'" >&2
        failures=$((failures + 1))
    fi
}

bash -n "$dir/tagsum" && bash -n "$dir/tarnel" || exit 1
# shellcheck source=/dev/null
source "$dir/tagsum"
# shellcheck source=/dev/null
source "$dir/tarnel"
export QVX_COMPLETION_ONLY_VARIABLE=1

expect tagsum "tagsum --ch" "--check"
expect tagsum "tagsum --check --i" "--ignore-missing"
expect tagsum "tagsum --key" "--key-file= --key-env="
expect tagsum "tagsum --key-env = QVX_COMPLETION_O" "QVX_COMPLETION_ONLY_VARIABLE"
expect tagsum "tagsum --key-env QVX_COMPLETION_O" "QVX_COMPLETION_ONLY_VARIABLE"
expect tagsum "tagsum --key-file = key --b" "--binary"
expect tagsum "tagsum --key-file key --hex" "--hex-key"
expect tagsum "tagsum secret --b" ""
expect tagsum "tagsum -- --b" ""
expect tagsum "tagsum --he" "--hex-key --help"
expect tagsum "tagsum --jo" "--jobs="
expect tagsum "tagsum --jobs = 4 --b" "--binary"
expect tagsum "tagsum --jobs 4 --ch" "--check"
expect tagsum "tagsum --jobs = " ""
expect tagsum "tagsum --rec" "--recursive"
expect tagsum "tagsum --fi" "--files0-from="
expect tagsum "tagsum --files0-from = names --rec" "--recursive"
expect tagsum "tagsum --files0-from names --b" "--binary"
expect tagsum "tagsum --check --unl" "--unlisted="
expect tagsum "tagsum --check --unlisted = /proc/sel" "/proc/self"
expect tagsum "tagsum --check --unlisted /proc/sel" "/proc/self"
expect tagsum "tagsum --check --unlisted = /proc --q" "--quiet"
expect tarnel "tarnel --a" "--assume-hex --advanced"
expect tarnel "tarnel --verbose --de" "--decimal"
expect tarnel "tarnel file --v" ""
expect tarnel "tarnel -- --v" ""
expect tarnel "tarnel --st" "--strict"
expect tarnel "tarnel --sk" "--skip="
expect tarnel "tarnel --skip = 0x10 --len" "--length="
expect tarnel "tarnel --skip = 16 --length = 32 --st" "--strict"
expect tarnel "tarnel --co" "--color --color= --convert="
expect tarnel "tarnel --color = " "auto always never"
expect tarnel "tarnel --color = al" "always"
expect tarnel "tarnel --color = never --ver" "--verbose --version"
expect tarnel "tarnel --strict READ" ""
expect tarnel "tarnel --color = always READ" ""
expect tarnel "tarnel --con" "--convert="
expect tarnel "tarnel --convert = " "canonical advanced hex transport"
expect tarnel "tarnel --convert = a" "advanced"
expect tarnel "tarnel --convert = hex --w" "--width="
expect tarnel "tarnel --convert = hex --width = " ""
expect tarnel "tarnel --width = 0 --h" "--hash --help"
expect tarnel "tarnel --convert = canonical READ" ""

((failures == 0)) && echo "completion: all cases pass"
exit $((failures != 0))
