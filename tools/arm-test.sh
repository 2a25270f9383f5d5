#!/usr/bin/env bash
# The console target: builds the player for 32-bit ARM with Debian's
# arm-linux-gnueabi compiler and the armel libraries, and runs the unit
# tests under qemu-arm user emulation.
#
#   tools/arm-test.sh            install, build both, run the unit tests
#   tools/arm-test.sh --build    install and build, run nothing
#   tools/arm-test.sh -R regex   further arguments go to ctest
#
# build-arm/sysroot   the armel packages unpacked into a folder of their
#                     own: the armel -dev packages cannot be installed beside
#                     the PC's own where the two architectures' versions
#                     differ (Debian's security updates come for the PC
#                     first), and this way the PC's packages stay untouched
# build-arm/console   quellix and _clokka with the console back end (plain
#                     system calls)
# build-arm/host      the unit tests with the host console, run by qemu-arm
#
# Everything runs at the lowest priority: the machine is shared.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
out=$src/build-arm
sysroot=$out/sysroot
run_tests=1
if [ "${1:-}" = "--build" ]; then run_tests=0; shift; fi

# The armel packages of the sysroot: the libraries of both builds and the
# test framework. Changing the list makes the sysroot again.
armel_packages=(
  libc6-dev libstdc++-12-dev
  libsdl1.2-dev libsdl-image1.2-dev libmad0-dev libvorbisidec-dev libogg-dev
  libmjpegtools-dev zlib1g-dev libgsm1-dev libiniparser-dev
  libavcodec-dev libavutil-dev libswscale-dev
  libfreetype-dev libpng-dev libuchardet-dev
  libgtest-dev libgmock-dev
  python3-dev
  ffmpeg
)
# The PC's side: the cross compiler, the emulator, the sysroot maker.
pc_packages=(gcc-arm-linux-gnueabi g++-arm-linux-gnueabi qemu-user mmdebstrap)

say() { printf '== %s\n' "$*"; }
# Builds and test runs show how far they are on one line (a line a tenth
# of the way in a log) instead of a line per file or test.
. tools/progress.sh
stages=$([ $run_tests -eq 1 ] && echo 4 || echo 3)
elapsed() { echo "$(( $(date +%s) - $1 )) s"; }

# The normal build's dependencies (ffmpeg makes the test media) and the
# PC's side of the cross build.
tools/install-deps.sh
missing=()
for p in "${pc_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi

# The sysroot, made once per package list. mmdebstrap resolves the armel
# packages' dependencies among armel packages alone and unpacks them
# without running anything inside.
stamp=$(printf '%s\n' "${armel_packages[@]}" | sha256sum | cut -c1-16)
if [ "$(cat "$sysroot/.kesk-packages" 2>/dev/null)" != "$stamp" ]; then
  say "[1/$stages] making the armel sysroot in $sysroot (once per package list; about 10 minutes)"
  started=$(date +%s)
  rm -rf "$sysroot.new"
  mkdir -p "$out"
  mirror=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | grep -v security | head -n1)
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  include=$(IFS=,; echo "${armel_packages[*]}")
  nice -n 19 $sudo mmdebstrap --quiet --mode=root --variant=extract --arch=armel --skip=check/empty \
    --include="$include" "$suite" "$sysroot.new" "deb ${mirror:-http://deb.debian.org/debian} $suite main"
  [ -z "$sudo" ] || $sudo chown -R "$(id -u):$(id -g)" "$sysroot.new"
  echo "$stamp" >"$sysroot.new/.kesk-packages"
  rm -rf "$sysroot"
  mv "$sysroot.new" "$sysroot"
  say "sysroot ready in $(elapsed "$started") ($(du -sh "$sysroot" | cut -f1))"
fi

configure() {  # folder, further cmake arguments
  local dir=$1; shift
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  nice -n 19 cmake -S "$src" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/arm-linux-gnueabi.cmake" \
    -DKESK_ARM_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESK_BENCH=OFF \
    "${launcher[@]}" "$@" >/dev/null
}

jobs=$(nproc)
# The two ARM builds compile the same files with the same flags but for the
# platform folder: let the compiler cache see them as one.
export CCACHE_BASEDIR=$src CCACHE_NOHASHDIR=true

say "[2/$stages] building quellix and _clokka for the console (build-arm/console)"
started=$(date +%s)
configure "$out/console" -DKESK_PLATFORM=console -DKESK_TESTS=OFF
nice -n 19 cmake --build "$out/console" -j"$jobs" --target quellix _clokka 2>&1 | progress_filter "console build"
say "console build: $(elapsed "$started")"
file "$out/console/quellix" "$out"/console/clokka/_clokka*.so | sed 's/, BuildID.*//'

# The console back end opens only the devices the console's drivers
# provide: every device path the program holds must be one of them (the
# overlay's path may also come from FRAMEBUFFER at run time), or the
# CD-ROM drive that a "vcd://" address reads when it names no other.
allowed="/dev/dualcpu /dev/misc/dualcpu /dev/mem /dev/vpp /dev/misc/vpp /dev/fb/1 /dev/rtc /dev/misc/rtc /dev/dsp /dev/mixer /dev/cdrom"
bad=0
while read -r dev; do
  case " $allowed " in *" $dev "*) ;; *) echo "quellix (console) names a device it must not open: $dev"; bad=1 ;; esac
done < <(strings -a "$out/console/quellix" | grep -o '/dev/[A-Za-z0-9/_.-]*' | sort -u)
programs=$(strings -a "$out/console/quellix" | grep -o '/s\?bin/[A-Za-z0-9/_.-]*' | sort -u | tr '\n' ' ')
if [ "$programs" != "/sbin/modprobe " ]; then
  echo "quellix (console) names programs other than the module loader: $programs"; bad=1
fi
[ $bad -eq 0 ] || exit 1
say "device paths in the console build: $(strings -a "$out/console/quellix" | grep -o '/dev/[A-Za-z0-9/_.-]*' | sort -u | tr '\n' ' ')"

say "[3/$stages] building the unit tests with the host console (build-arm/host)"
started=$(date +%s)
configure "$out/host" -DKESK_PLATFORM=host -DKESK_TESTS=ON
nice -n 19 cmake --build "$out/host" -j"$jobs" 2>&1 | progress_filter "host build"
say "host build: $(elapsed "$started")"
[ $run_tests -eq 1 ] || exit 0

# Tests that start further ARM programs need binfmt_misc, which the PC may
# not have; those that start the player would also judge the emulator's
# timing. They run in the normal build: the ones linked with the player's
# driver (labelled "player"), the player's safety and start-up checks, the
# display probes and _clokka inside the PC's Python.
starts_programs='^((Safety|Program)\.|LcdRecorder\.RecordsAProcessFromStartToExit$|Compositor\.ShowsTheConsoleInTheWindow$|clokka_(module|player)_test$)'
# The tests that compare pictures with ffmpeg's compare them with the
# armel ffmpeg: decoders and scalers round differently in each
# processor's own code (the PC's ffmpeg differs from the armel libraries
# by a few levels), and on ARM the host console uses the armel libraries.
# The test media of this build are made with it too. Its BLAS and LAPACK sit where Debian's alternatives would point, which
# the unpacked sysroot does not set up.
mkdir -p "$out/bin"
lib=$sysroot/usr/lib/arm-linux-gnueabi
cat >"$out/bin/ffmpeg" <<EOF
#!/bin/sh
exec qemu-arm -L '$sysroot' -E LD_LIBRARY_PATH='$lib/blas:$lib/lapack' '$sysroot/usr/bin/ffmpeg' "\$@"
EOF
chmod +x "$out/bin/ffmpeg"
export PATH=$out/bin:$PATH

say "[4/$stages] unit tests under qemu-arm"
started=$(date +%s)
cd "$out/host"
rm -rf scratch  # the test folders of the run before
status=0
nice -n 19 ctest --output-on-failure -j"$jobs" --timeout 900 -LE player -E "$starts_programs" "$@" 2>&1 |
  progress_filter "unit tests" || status=$?
say "tests: $(elapsed "$started")"
exit $status
