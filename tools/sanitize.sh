#!/usr/bin/env bash
# The sanitizer builds and the tests that run under them.
#
#   tools/sanitize.sh asan [--build] [CTEST ARGS...]
#       build-asan (address and undefined-behaviour sanitizers): the unit
#       tests, the fuzz regressions and the robustness tests but the monkey
#       (which tools/robust.sh -b build-asan runs); not the tests that judge
#       the player's playback in real time (labels *-player, *-timing),
#       which its slower code cannot meet. The robustness tests start the
#       sanitized player, so a leak or a bad access in it on a damaged
#       movie fails them too. Not _clokka's Python tests either: a
#       sanitized module cannot be loaded into Debian's interpreter, which
#       lacks the sanitizers' run-time (its code runs sanitized in
#       clokka_py24_test). Only the programs it runs are built (the target
#       sanitized_tests).
#   tools/sanitize.sh tsan [--build] [CTEST ARGS...]
#       build-tsan (thread sanitizer): the end-to-end tests (the storms
#       among them) and the robustness tests, but for the timing ones; the
#       player stops at its first data race.
#
# --build builds and stops: .ci/run builds the sanitized tree beside the
# plain suite, on the processor time its real-time cases leave idle.
# Everything runs niced (the machine is shared); ./test.sh's build is
# untouched.
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-}
shift || true
build_only=0
if [ "${1:-}" = --build ]; then
  build_only=1
  shift
fi
case "$kind" in
  asan)
    # Two passes, as a test has one label: every label but the player's
    # and the timing ones, then the robustness tests that start the player.
    passes=("-LE player|timing" "-L robust-player -LE timing")
    # Programs left out of the sanitized build (kesk_test: those that start
    # the player in real time) stand in ctest's list as X_NOT_BUILT.
    skip='Monkey|clokka_(module|player)_test|_NOT_BUILT$'
    # A report ends the program with a failing status; leaks are looked
    # for at exit, but for those of the libraries in tools/lsan.supp.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp}
    ;;
  tsan)
    passes=("-L e2e|robust -LE timing")
    skip=''
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    ;;
  *)
    awk 'NR > 1 && /^#/ {sub(/^# ?/, ""); print; next} NR > 1 {exit}' "$0"
    exit 2 ;;
esac

tools/install-deps.sh
dir=build-$kind
# Configured each time: a cheap step, and a configuration that once failed
# half way is made whole again.
nice -n 19 cmake --preset "$kind" >/dev/null
if [ "$kind" = tsan ]; then
  # Only the player and the programs of the tests it runs.
  mapfile -t targets < <(cmake --build "$dir" --target help | awk '$2 ~ /^(e2e|robust)_.*_test$/ {print $2}')
  targets+=(quellix)
else
  targets=(sanitized_tests)
fi
nice -n 19 cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}"
[ "$build_only" = 0 ] || exit 0
# The test media are the same in every build: made once, in build/.
mkdir -p build/media
[ -e "$dir/media" ] || ln -s ../build/media "$dir/media"
cd "$dir"
# The scratch folders of the run before go, as in ./test.sh.
rm -rf scratch
status=0
for pass in "${passes[@]}"; do
  read -r -a select <<<"$pass"
  nice -n 19 ctest --output-on-failure -j"$(nproc)" --timeout 600 "${select[@]}" ${skip:+-E "$skip"} "$@" ||
    status=$?
done
exit $status
