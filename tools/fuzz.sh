#!/usr/bin/env bash
# Runs the fuzz targets (tests/fuzz) for a given time each and reports, per
# target, the edges reached from the seeds and at the end, the executions
# and the findings; with --coverage, the share of each reader's lines that
# the corpus reaches.
#
#   tools/fuzz.sh [-t SECONDS] [--coverage] [--blind] [TARGET...]
#
# -t SECONDS   time per target (default 60)
# --coverage   after fuzzing (or alone with -t 0), run every corpus through
#              a coverage build and print the line shares of the readers
# --blind      fuzz from the seeds alone with the coverage build's targets,
#              whose libraries lack the fuzzer's edge counters: the edges
#              a target reaches when it sees only its harness, to compare
# TARGET       fuzz_demux, fuzz_ini, ... (default: all)
#
# On a terminal a status line shows the target, how far it is and what is
# left of the whole run; otherwise one line as each target starts and one as
# it ends, so that a log is not flooded.
#
# Builds build-fuzz (preset "fuzz": clang, address and undefined-behaviour
# sanitizers, every library instrumented) and build-coverage as needed.
# Corpora grow across runs in build-fuzz/corpus/TARGET; seeds come from
# tests/media/make_media.sh, the readers' fixture writers (fixture-*, from
# the test build in build/) and tests/fuzz/seeds. Findings are kept in
# build-fuzz/findings/TARGET; reproduce one with
#   build-fuzz/tests/fuzz/TARGET FILE
# shrink it with
#   build-fuzz/tests/fuzz/TARGET -minimize_crash=1 -runs=20000 FILE
# and keep the smallest in tests/fuzz/regressions/TARGET/, where the test
# build replays it. Everything runs under nice -n 19: the machine is shared.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

seconds=60
coverage=0
blind=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    -t) seconds=$2; shift 2 ;;
    --coverage) coverage=1; shift ;;
    --blind) blind=1; shift ;;
    -h|--help) awk 'NR > 1 && /^#/ {sub(/^# ?/, ""); print; next} NR > 1 {exit}' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

build() {  # PRESET
  local dir=build-$1
  [ -f "$dir/CMakeCache.txt" ] || nice -n 19 cmake --preset "$1" >/dev/null
  nice -n 19 cmake --build "$dir" -j2 --target ${targets[*]:-all} >"$dir/build.log" 2>&1 ||
    { tail -30 "$dir/build.log"; exit 1; }
}

if [ ${#targets[@]} -eq 0 ]; then
  [ -f build-fuzz/CMakeCache.txt ] || nice -n 19 cmake --preset fuzz >/dev/null
  for f in build-fuzz/fuzz/*.seeds; do targets+=("$(basename "$f" .seeds)"); done
fi
if [ "$blind" = 1 ]; then build coverage; else build fuzz; fi

# The test media are made once, beside the test build's.
media=$src/build/media

# The audio decoders' harness reads a format tag index, a wave-format
# header and packets with length bytes (see its source); a medium of the
# test-media generator becomes such an input.
shape_fuzz_audio_decoders() {  # MEDIUM OUT
  local in=$1 out=$2 kind index ch align=0 bits=16 skip=0 rest
  IFS=- read -r _ kind ch rest <<<"$(basename "$in")"
  # The index of the harness's tag table (kTags in fuzz_audio_decoders.cpp).
  case "$kind" in
    mp3*) index=0 ;; mp2) index=1 ;; pcm_s16le|pcm_u8|pcm_s24le|s32) index=2 ;; pcm_alaw) index=3 ;;
    pcm_mulaw) index=4 ;; adpcm_ima_wav) index=5 ;; adpcm_ms) index=8 ;; gsm_ms) index=9 ;;
    lpcm16|lpcm24) index=11 ;; vorbis) index=12 ;; ima4) index=13 ;; pcm_s16be) index=14 ;;
    libgsm) index=17 ;; real_144) index=18 ;;
    *) echo "fuzz.sh: no tag for $in" >&2; return 1 ;;
  esac
  case "$kind" in pcm_u8) bits=8 ;; pcm_s24le|lpcm24) bits=24 ;; s32) bits=32 ;; esac
  # Bare frames: the block a packet of the codec holds.
  case "$kind" in ima4) align=$(( 34 * ch )) ;; libgsm) align=33 ;; real_144) align=20 ;; esac
  local rate=${rest%%.*}
  rate=$(( rate / 8000 > 0 ? rate / 8000 - 1 : 0 ))
  if [ "$(head -c 4 "$in")" = RIFF ]; then
    ch=$(od -An -tu2 -j22 -N2 "$in" | tr -d ' ')
    align=$(od -An -tu2 -j32 -N2 "$in" | tr -d ' ')
    bits=$(od -An -tu2 -j34 -N2 "$in" | tr -d ' ')
    skip=$(( $(grep -m1 -obUa data "$in" | cut -d: -f1) + 8 ))
  fi
  byte() { printf "\\x$(printf %02x $(( $1 & 255 )))"; }
  {
    byte "$index"; byte 1; byte "$ch"; byte "$rate"; byte 0; byte "$align"; byte $(( align >> 8 )); byte "$bits"
    byte 0; byte 0; byte 0
    local body
    body=$(mktemp)
    dd if="$in" of="$body" iflag=skip_bytes,count_bytes skip="$skip" count=16384 status=none
    local size k
    size=$(stat -c %s "$body")
    for (( k = 0; k * 1024 < size; k++ )); do
      byte $(( 0x80 | 64 ))
      dd if="$body" bs=1024 skip=$k count=1 status=none
    done
    rm -f "$body"
  } >"$out"
}

# The demux harness takes its input's last bytes as the choice of the name
# the probe sees, of the stream and of a forced reader (see its source): a
# medium gets a last byte that names it by its extension (or by none, so
# that its content is probed) and has it read through the file, a copy
# read from memory, and one forced to its own reader (the reader's type
# number before it, and for raw pictures the byte of their size, 32 x 32);
# all within the length libFuzzer keeps of an input.
shape_fuzz_demux() {  # MEDIUM OUT
  local in=$1 out=$2 pick=0 type=0 shape=0
  case "${in##*.}" in avi) pick=1 ;; ogg) pick=2 ;; mp3) pick=3 ;; mpg) pick=4 ;; mov) pick=5 ;; wav) pick=6 ;; vob) pick=7 ;; esac
  case "${in##*.}" in
    m2v) type=1 ;; mpg|vob) type=2 ;; m2ts) type=29 ;; avi) type=3 ;; asf|wmv) type=6 ;; mov|mp4) type=7 ;; viv) type=8 ;;
    flc|fli) type=10 ;; rm) type=11 ;; y4m) type=12 ;; nuv) type=13 ;; cpk) type=14 ;; roq) type=15 ;;
    jpg) type=16 ;; mp3|wav|flac) type=17 ;; ogg) type=18 ;; raw) type=20 ;; pva) type=23 ;; mjpg) type=24 ;;
    yuv) type=26 shape=255 ;; m4v) type=27 ;; ts) type=29 ;; h264) type=30 ;; ra) type=32 ;; ty) type=33 ;;
    lmlm4) type=34 ;; nsv) type=36 ;;
  esac
  byte() { printf "\\x$(printf %02x "$1")"; }
  { head -c 65535 "$in"; byte "$pick"; } >"$out"
  { head -c 65535 "$in"; byte $(( pick + 8 )); } >"$out-memory"
  [ "$type" = 0 ] || { head -c 65533 "$in"; byte "$shape"; byte "$type"; byte $(( 0x70 )); } >"$out-forced"
}

seed() {  # TARGET CORPUS BUILD
  local target=$1 corpus=$2 name path
  while read -r name; do
    [ -n "$name" ] || continue
    if [ -d "tests/fuzz/seeds/$name" ]; then
      # A folder of seeds (a reader's own): its files, each a seed.
      for f in "tests/fuzz/seeds/$name"/*; do cp "$f" "$corpus/seed-$name-$(basename "$f")"; done
      continue
    elif [ -e "tests/fuzz/seeds/$name" ]; then
      cp "tests/fuzz/seeds/$name" "$corpus/seed-$name"
      continue
    fi
    if [[ $name == fixture-* ]]; then
      # A reader's file that ffmpeg cannot make: the writer of the reader's
      # own tests makes it (a program of the test build).
      nice -n 19 cmake --build "$src/build" -j2 --target demux_fixture >/dev/null
      path=$("$src/build/tests/demux/kit/demux_fixture" "$name")
    else
      path=$(tests/media/make_media.sh "$media" "$name")
    fi
    if declare -F "shape_$target" >/dev/null; then
      "shape_$target" "$path" "$corpus/seed-$name"
    else
      cp "$path" "$corpus/seed-$name"
    fi
  done <"$3/fuzz/$target.seeds"
  # The inputs that once found a fault start every run too.
  if [ -d "tests/fuzz/regressions/$target" ]; then
    for f in "tests/fuzz/regressions/$target"/*; do cp "$f" "$corpus/regression-$(basename "$f")"; done
  fi
}

# Undefined behaviour stops a target, except for the findings reported and
# left to be mended elsewhere (tests/fuzz/open_findings.supp), so that one
# of them does not stop every run at the same place.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$src/tests/fuzz/open_findings.supp
# Minutes and seconds.
clock() { printf '%d:%02d' $(( $1 / 60 )) $(( $1 % 60 )); }

# Progress of the target running now: on a terminal a status line redrawn
# every few seconds (its last figures from libFuzzer's log), elsewhere
# nothing between the lines of start and end.
tty=0
[ -t 1 ] && tty=1
status_line() {  # INDEX TARGET SPENT LOG
  [ "$tty" = 1 ] || return 0
  local left=$(( seconds - $3 + (${#targets[@]} - $1) * seconds )) last runs cov
  last=$(grep -a -o '^#[0-9]*[[:space:]].*cov: [0-9]*' "$4" 2>/dev/null | tail -1 || true)
  runs=${last%%[[:space:]]*}; runs=${runs#\#}
  cov=${last##*cov: }
  printf '\r\033[K[%d/%d] %s: %s of %s, %s runs, %s edges; %s left in all' "$1" "${#targets[@]}" "$2" \
    "$(clock "$3")" "$(clock "$seconds")" "${runs:-0}" "${cov:-?}" "$(clock "$left")"
}

summary=()
index=0
for target in "${targets[@]}"; do
  [ "$seconds" -gt 0 ] || break
  index=$(( index + 1 ))
  if [ "$blind" = 1 ]; then
    # A fresh corpus each time: the figure is what the seeds lead to.
    bin=build-coverage/tests/fuzz/$target
    corpus=build-coverage/blind/corpus/$target
    findings=build-coverage/blind/findings/$target
    rm -rf "$corpus"
    export LLVM_PROFILE_FILE=/dev/null
  else
    bin=build-fuzz/tests/fuzz/$target
    corpus=build-fuzz/corpus/$target
    findings=build-fuzz/findings/$target
  fi
  mkdir -p "$corpus" "$findings"
  seed "$target" "$corpus" "${bin%/tests/fuzz/*}"
  log=$findings.log
  before=$(ls "$findings" | wc -l)
  echo "== [$index/${#targets[@]}] $target: $(clock "$seconds") from $(ls "$corpus" | wc -l) inputs"
  # Findings stop a run; it goes on from the grown corpus until the time
  # is spent, so one fault does not hide the next.
  start=$SECONDS
  : >"$log"
  (
    while [ $(( SECONDS - start )) -lt "$seconds" ]; do
      left=$(( seconds - (SECONDS - start) ))
      nice -n 19 "$bin" "$corpus" -max_total_time="$left" -timeout=20 \
        -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1 -close_fd_mask=3 \
        -artifact_prefix="$findings/" >>"$log" 2>&1 || true
    done
  ) &
  runner=$!
  trap 'kill $(pgrep -P "$runner") "$runner" 2>/dev/null; exit 130' INT TERM
  while kill -0 "$runner" 2>/dev/null; do
    status_line "$index" "$target" $(( SECONDS - start )) "$log"
    sleep 5
  done
  wait "$runner" || true
  trap - INT TERM
  [ "$tty" = 0 ] || printf '\r\033[K'
  inited=$(grep -m1 -o 'INITED cov: [0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  final=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || echo 0)
  execs=$(grep -o 'number_of_executed_units: [0-9]*' "$log" | awk '{s += $NF} END {print s + 0}')
  found=$(( $(ls "$findings" | wc -l) - before ))
  mode=""
  [ "$blind" = 0 ] || mode=" (blind)"
  line="$target$mode: edges $inited from the seeds, $final at the end; ${execs:-0} executions in $seconds s; $found new findings"
  echo "$line"
  [ "$found" = 0 ] || ls -t "$findings" | head -"$found" | sed 's/^/   /'
  summary+=("$line")
done

if [ "$coverage" = 1 ]; then
  build coverage
  for target in "${targets[@]}"; do
    corpus=build-fuzz/corpus/$target
    # The seeds too, those added since the corpus last grew among them.
    mkdir -p "$corpus"
    seed "$target" "$corpus" build-coverage
    prof=build-coverage/$target
    rm -f "$prof".profraw
    LLVM_PROFILE_FILE=$prof.profraw nice -n 19 "build-coverage/tests/fuzz/$target" -runs=0 -timeout=60 \
      -rss_limit_mb=2560 -close_fd_mask=3 "$corpus" >/dev/null 2>&1 || true
    llvm-profdata merge -sparse "$prof.profraw" -o "$prof.profdata"
    files=()
    while read -r r; do
      [ -n "$r" ] || continue
      if [ -d "$r" ]; then
        while IFS= read -r f; do files+=("$src/$f"); done < <(find "$r" -maxdepth 1 -name '*.cpp' | sort)
      else
        files+=("$src/$r")
      fi
    done <"build-coverage/fuzz/$target.readers"
    # The lines of the readers' files together and of each, from llvm-cov's
    # summary of every file; names are made canonical first, as a compiler
    # cache may record them relative to the build's folders.
    mapfile -t rows < <(llvm-cov export -summary-only "build-coverage/tests/fuzz/$target" \
        -instr-profile="$prof.profdata" | python3 -c '
import json, os, sys
wanted = {os.path.realpath(f) for f in sys.argv[2:]}
total = reached = 0
rows = []
for f in json.load(sys.stdin)["data"][0]["files"]:
    name = os.path.realpath(f["filename"])
    lines = f["summary"]["lines"]
    if name not in wanted or not lines["count"]:
        continue
    total += lines["count"]
    reached += lines["covered"]
    rows.append("  %-34s %5d of %5d lines  %6.2f %%%s" % (os.path.relpath(name, sys.argv[1]), lines["covered"],
                lines["count"], lines["percent"], "  (under 70 %)" if lines["percent"] < 70 else ""))
print("%d of %d lines (%.2f %%)" % (reached, total, 100.0 * reached / max(total, 1)))
print("\n".join(sorted(rows)))
' "$src" "${files[@]}")
    line="$target: corpus of $(ls "$corpus" | wc -l) inputs reaches ${rows[0]} of $(tr '\n' ' ' <"build-coverage/fuzz/$target.readers")"
    echo "$line"
    summary+=("$line")
    for row in "${rows[@]:1}"; do
      echo "$row"
      summary+=("$row")
    done
  done
fi

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
