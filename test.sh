#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
cd build
# The tests' own folders (recordings, copies of media): those of the last
# run stay for a look at a failure, older ones go, or they add up to tens
# of gigabytes over the runs.
rm -rf scratch
# Most end-to-end and robustness cases wait on the player's clock rather
# than on a processor: four times as many run at once as there are cores
# (together they keep the cores less than three quarters busy). Those
# that judge timing (labelled "timing") run afterwards, one at a time; left
# among the others, each would wait for every running case to end.
status=0
ctest --output-on-failure -j"$((jobs * 4))" --timeout 300 -LE timing "$@" || status=$?
ctest --output-on-failure --timeout 300 -L timing "$@" || status=$?
exit $status
