#!/usr/bin/env bash
# tools/check-layers.sh on copies of the checkout's layer list, README and a
# few sources: it passes on a clean checkout, names an include that points
# upward, and refuses (status 2, a message) where git cannot list the files
# instead of passing over an empty list.
set -uo pipefail
src=${1:?source folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() {  # WHAT WANT_STATUS WANT_TEXT DIR
  local out status
  out=$("$4/tools/check-layers.sh" 2>&1)
  status=$?
  if [ "$status" != "$2" ] || ! grep -q -- "$3" <<<"$out"; then
    echo "FAIL $1: status $status (want $2), output:"
    echo "$out" | sed 's/^/  /'
    fail=1
  else
    echo "ok   $1"
  fi
}
copy() {  # DIR
  mkdir -p "$1/tools" "$1/base" "$1/demux"
  cp "$src/tools/check-layers.sh" "$src/tools/layers.txt" "$1/tools/"
  cp "$src/README.md" "$1/"
  cp "$src/demux/demuxer.h" "$1/demux/"
  printf '#include "base/ql_msg.h"\n' >"$1/demux/reader.cpp"
  printf '#pragma once\n' >"$1/base/ql_msg.h"
}

copy "$work/plain"
check "outside a git checkout" 2 "cannot list the sources" "$work/plain"

copy "$work/repo"
git -C "$work/repo" init -q
check "a clean checkout" 0 "points down" "$work/repo"
printf '#include "demux/demuxer.h"\n' >"$work/repo/base/upward.cpp"
check "an upward include" 1 "base/upward.cpp includes demux/demuxer.h" "$work/repo"

exit $fail
