#!/usr/bin/env bash
# Installs what is missing, builds, and then starts the program or runs the tests.
#   scripts/varnex.sh build            install + build
#   scripts/varnex.sh run [milk|beverage]  ... and start on the simulated analyzer
#   scripts/varnex.sh test             ... and run every test
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
PACKAGES=(cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev xvfb xauth)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-}
  fi
  cmake --build "$BUILD_DIR" -j2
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
    ctest --output-on-failure -j2
    ;;
  *) echo "usage: $0 build|run [milk|beverage]|test" >&2; exit 2 ;;
esac
