#!/usr/bin/env bash
# The sanitizer builds and the tests that run under them.
#
#   tools/sanitize.sh asan [CTEST ARGS...]
#       build-asan (address and undefined-behaviour sanitizers): the unit
#       tests, the fuzz regressions and the robustness tests but the monkey
#       (which tools/robust.sh -b build-asan runs); not the end-to-end
#       tests, which judge playback in real time. The robustness tests
#       start the sanitized player, so a leak or a bad access in it on a
#       damaged movie fails them too. Not _clokka's Python tests either:
#       a sanitized module cannot be loaded into Debian's interpreter,
#       which lacks the sanitizers' run-time (its code runs sanitized in
#       clokka_py24_test).
#   tools/sanitize.sh tsan [CTEST ARGS...]
#       build-tsan (thread sanitizer): the end-to-end tests (the storms
#       among them) and the robustness tests, but for the timing ones; the
#       player stops at its first data race.
#
# Both run niced (the machine is shared); ./test.sh's build is untouched.
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-}
shift || true
case "$kind" in
  asan)
    select=(-LE 'timing|e2e' -E 'Monkey|clokka_(module|player)_test')
    # A report ends the program with a failing status; leaks are looked
    # for at exit, but for those of the libraries in tools/lsan.supp.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp}
    ;;
  tsan)
    select=(-L 'e2e|robust' -LE timing)
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    ;;
  *)
    awk 'NR > 1 && /^#/ {sub(/^# ?/, ""); print; next} NR > 1 {exit}' "$0"
    exit 2 ;;
esac

tools/install-deps.sh
dir=build-$kind
[ -f "$dir/CMakeCache.txt" ] || nice -n 19 cmake --preset "$kind" >/dev/null
targets=(all)
if [ "$kind" = tsan ]; then
  # Only the player and the programs of the tests it runs.
  mapfile -t targets < <(cmake --build "$dir" --target help | awk '$2 ~ /^(e2e|robust)_.*_test$/ {print $2}')
  targets+=(quellix)
fi
nice -n 19 cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}"
# The test media are the same in every build: made once, in build/.
mkdir -p build/media
[ -e "$dir/media" ] || ln -s ../build/media "$dir/media"
cd "$dir"
nice -n 19 ctest --output-on-failure -j"$(nproc)" --timeout 600 "${select[@]}" "$@"
