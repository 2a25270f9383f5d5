#!/usr/bin/env bash
# Runs ./test.sh several times in a row (5 unless told) on a fresh clone of
# HEAD while one processor is kept busy beside it (stress-ng --cpu 1), as a
# shared CI machine is. A test that fails in any run judges the machine's
# load rather than what it claims, or the player has a fault that shows
# only under load: either is to be mended, not rerun.
#
#   tools/green-under-load.sh [RUNS] [LOG FOLDER]
#
# Each run's output goes to LOG FOLDER/run-K.log, and a failed run's test
# folders (recordings, logs) to LOG FOLDER/scratch-run-K; the end prints
# each run's status, time and failed tests.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
logs=$(realpath -m "${2:-/tmp/green-under-load}")
tools/install-deps.sh stress-ng
mkdir -p "$logs"
clone=$(mktemp -d /tmp/green-under-load-clone.XXXXXX)
git clone -q . "$clone"
# The compiler cache's paths relative to the clone, so that it serves the
# build of a checkout elsewhere: the runs are about the tests.
export CCACHE_BASEDIR=$clone CCACHE_NOHASHDIR=true
echo "clone of $(git rev-parse --short HEAD) in $clone; logs in $logs"

stress-ng --cpu 1 --quiet &
load=$!
trap 'kill $load 2>/dev/null || true' EXIT

summary=()
for k in $(seq 1 "$runs"); do
  t=$SECONDS
  status=0
  (cd "$clone" && ./test.sh) >"$logs/run-$k.log" 2>&1 || status=$?
  failed=$(grep -E '^\s*[0-9]+ - .* \((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)\)' "$logs/run-$k.log" |
           sed -E 's/^\s*[0-9]+ - //' | paste -sd ';' || true)
  summary+=("$(printf 'run %d: status %d, %d min %02d s%s' "$k" "$status" $(( (SECONDS - t) / 60 )) \
               $(( (SECONDS - t) % 60 )) "${failed:+; failed: $failed}")")
  # The recordings of a failed run, which the next run would remove.
  [ "$status" = 0 ] || mv "$clone/build/scratch" "$logs/scratch-run-$k" 2>/dev/null || true
  echo "${summary[-1]}"
  grep -E 'tests passed|Total Test time' "$logs/run-$k.log" || true
done
printf '%s\n' "${summary[@]}" >"$logs/summary.txt"
# A clone whose runs all passed has nothing left to look at.
if ! grep -qv 'status 0,' "$logs/summary.txt"; then rm -rf "$clone"; fi
