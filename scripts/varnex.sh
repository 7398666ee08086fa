#!/usr/bin/env bash
# Installs what is missing, builds, and then starts the program or runs the tests.
#   scripts/varnex.sh build            install + build
#   scripts/varnex.sh run [milk|beverage]  ... and start on the simulated analyzer
#   scripts/varnex.sh test             ... and run every test
#   scripts/varnex.sh sanitize         every test under AddressSanitizer +
#                                      UndefinedBehaviorSanitizer, and the device
#                                      link tests under ThreadSanitizer
#   scripts/varnex.sh fuzz [seconds]   every fuzz target for the given seconds (clang)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
PACKAGES=(cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-translations-l10n libgl-dev xvfb xauth)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# build DIR [cmake options...] [-- targets...]
build_in() {
  local dir=$1; shift
  local opts=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do opts+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift && targets=("$@")
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${opts[@]}" ${CMAKE_ARGS:-}
  fi
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" -j2 --target "${targets[@]}"
  else
    cmake --build "$dir" -j2
  fi
}

build() { build_in "$BUILD_DIR"; }

DEVICELINK_TESTS=(tst_protocol tst_eep tst_transfers)

sanitize() {
  local root=$PWD
  # The address and undefined-behaviour checkers over every test.
  build_in build-asan -DVARNEX_SANITIZE=address,undefined -DVARNEX_BUILD_BENCH=OFF
  (cd build-asan &&
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" \
    LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --output-on-failure)
  # The thread checker over the device link and transfer tests.
  build_in build-tsan -DVARNEX_SANITIZE=thread -DVARNEX_BUILD_BENCH=OFF -- "${DEVICELINK_TESTS[@]}"
  (cd build-tsan &&
    TSAN_OPTIONS="suppressions=$root/tests/tsan.supp" \
    ctest --output-on-failure -R "^($(IFS='|'; echo "${DEVICELINK_TESTS[*]}"))\$")
}

cmd=${1:-build}
case "$cmd" in
  build) install_missing; build ;;
  run)
    install_missing; build
    exec "$BUILD_DIR/src/app/varnex-configurator" --demo "${2:-milk}"
    ;;
  test)
    install_missing; build
    cd "$BUILD_DIR"
    # One test at a time: the tests open pseudo-terminals by path, and a path
    # that one test's simulated analyzer gave up may already be another's.
    ctest --output-on-failure
    ;;
  sanitize)
    install_missing; sanitize ;;
  fuzz)
    install_missing clang libclang-rt-14-dev
    exec scripts/fuzz.sh "${2:-60}" ;;
  *) echo "usage: $0 build|run [milk|beverage]|test|sanitize|fuzz [seconds]" >&2; exit 2 ;;
esac
