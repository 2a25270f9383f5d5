#!/usr/bin/env bash
# The robustness tests at length (./test.sh runs a sample of each).
#
#   tools/robust.sh corrupt [-n SEEDS] [-b BUILD]
#       every medium of the corrupt-media suite, intact, cut at 1, 10, 50
#       and 99 %, its header and its start zeroed, and SEEDS (default 8)
#       copies with flipped bytes and as many with absurd declared sizes
#   tools/robust.sh monkey [-n EVENTS] [-b BUILD]
#       EVENTS (default 40000) random buttons and keys over playing movies
#
# BUILD is a build folder (default build; build-asan or build-tsan, made
# by tools/sanitize.sh, run the sanitized player and find leaks, bad
# accesses and races too). Prints each medium's or seed's figures and the
# totals; the scratch folders of failures are kept and named.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

what=${1:-}
shift || true
count=
build=build
while getopts n:b: opt; do
  case "$opt" in
    n) count=$OPTARG ;;
    b) build=$OPTARG ;;
    *) exit 2 ;;
  esac
done
case "$what" in
  corrupt) test=robust_corrupt_media_test; export KESK_ROBUST_SEEDS=${count:-8} ;;
  monkey) test=robust_monkey_test; export KESK_MONKEY_EVENTS=${count:-40000} ;;
  *) awk 'NR > 1 && /^#/ {sub(/^# ?/, ""); print; next} NR > 1 {exit}' "$0"; exit 2 ;;
esac

[ -f "$build/CMakeCache.txt" ] || { echo "no build in $build (./test.sh or tools/sanitize.sh make one)" >&2; exit 2; }
nice -n 10 cmake --build "$build" -j2 --target "$test" quellix >/dev/null
mkdir -p build/media
[ "$build" = build ] || [ -e "$build/media" ] || ln -s "$src/build/media" "$build/media"
export KESK_SOURCE_DIR=$src KESK_BUILD_DIR=$src/$build
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$src/tools/lsan.supp}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
log=$build/$what.log
start=$SECONDS
. tools/progress.sh
# The cases run two at a time, each as its own process, into the log; each
# one that ends counts on the progress line.
status=0
cases=$("$build/tests/robust/$test" --gtest_list_tests | awk '/^[^ ]/ {suite = $1} /^  / {print suite $1}')
: >"$log"
progress_start "$(printf '%s\n' "$cases" | grep -c .)" "$what"
printf '%s\n' "$cases" |
  xargs -P 2 -I{} sh -c "'$build/tests/robust/$test' --gtest_filter='{}' >>'$log' 2>&1; echo \$?" |
  { failed=0; while read -r rc; do [ "$rc" = 0 ] || failed=1; progress_step; done; progress_end; exit $failed; } ||
  status=1
grep -E '^(corrupt media|monkey):' "$log" || true
grep -E '^\[  FAILED  \]|Failure$|kept:' "$log" | sort -u || true
case "$what" in
  corrupt) grep '^corrupt media:' "$log" | awk -F'[ ,]+' '{t += $5; p += $7; r += $9; f += $11}
             END {printf "total: tried %d, played %d, refused %d, failures %d\n", t, p, r, f}' ;;
  monkey) grep '^monkey:' "$log" | awk -F'[ ,]+' '{s += $4; e += $6; o += $11; r += $14; h += $16}
             END {printf "total: %d sessions, %d events delivered, %d movies opened, %d refused, %d hangs\n", s, e, o, r, h}' ;;
esac
echo "$(( SECONDS - start )) s; the whole log: $log"
exit $status
