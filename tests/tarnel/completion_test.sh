#!/usr/bin/env bash
# tarnel's bash completion: the long options before the first file name and
# the values of --color (which bash splits at the "="); file names are left
# to bash's own completion.
set -u
source "$1/completions/tarnel"
cd "$1"
failed=0
expect() {
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tarnel
  if [[ "${COMPREPLY[*]}" != "$want" ]]; then
    echo "completing [$*]: got [${COMPREPLY[*]}], want [$want]" >&2
    failed=1
  fi
}
expect "--strict" tarnel --st
expect "--color --color=" tarnel --co
expect "--decimal" tarnel --verbose --de
expect "auto always never" tarnel --color =
expect "always" tarnel --color = al
expect "--verbose --version" tarnel --color = never --ver
expect "" tarnel README.md --ver
expect "" tarnel -- --ve
expect "" tarnel --strict READ
expect "" tarnel --color = always READ
exit $failed
