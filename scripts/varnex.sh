#!/usr/bin/env bash
# Installs what is missing, builds, and then starts the program or runs the tests.
#   scripts/varnex.sh build            install + build
#   scripts/varnex.sh run [milk|beverage]  ... and start on the simulated analyzer
#   scripts/varnex.sh test             ... and run every test under ru_RU.UTF-8
#   scripts/varnex.sh sanitize         every test under AddressSanitizer +
#                                      UndefinedBehaviorSanitizer, and the device
#                                      link tests under ThreadSanitizer
#   scripts/varnex.sh fuzz [seconds]   every fuzz target for the given seconds (clang)
#   scripts/varnex.sh windows-check    the Windows port list, cross-built with
#                                      mingw-w64 and run under Wine
#   scripts/varnex.sh archive-pg [bench]  the archive tests and the archive
#                                      window's (and with bench the
#                                      archive benchmark) against a throwaway
#                                      PostgreSQL cluster on a local port
#   scripts/varnex.sh package          build the Debian package, install it on
#                                      this machine and check what it installed
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
PACKAGES=(cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-translations-l10n libgl-dev xvfb xauth
  libqt6sql6-sqlite libqt6sql6-psql ser2net socat python3-serial sqlite3 poppler-utils libxlsxwriter-dev
  python3-openpyxl qt6-charts-dev libqt6opengl6-dev)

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

# configure PRESET DIR [cmake options...]: with a preset of CMakePresets.json
# into DIR, again whenever the options differ from the ones the folder was
# last configured with.
configure_in() {
  local preset=$1 dir=$2; shift 2
  local wanted stamp=$dir/.varnex-options
  wanted="--preset $preset $* ${CMAKE_ARGS:-}"
  if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
    cmake --preset "$preset" -B "$dir" "$@" ${CMAKE_ARGS:-}
    printf '%s' "$wanted" > "$stamp"
  fi
}

# build PRESET DIR [cmake options...] [-- targets...]
build_in() {
  local preset=$1 dir=$2; shift 2
  local opts=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do opts+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift && targets=("$@")
  configure_in "$preset" "$dir" "${opts[@]}"
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" -j2 --target "${targets[@]}"
  else
    cmake --build "$dir" -j2
  fi
}

build() { build_in default "$BUILD_DIR"; }

# The locales the tests run under (the suite under the first, a Russian
# desktop): generated when missing. locale -a spells them ru_RU.utf8.
TEST_LOCALES=(ru_RU.UTF-8 de_DE.UTF-8 en_US.UTF-8)
ensure_locales() {
  local have missing=() l sudo=""
  have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z' | tr -d '-')
  for l in "${TEST_LOCALES[@]}"; do
    grep -qx "$(printf '%s' "$l" | tr 'A-Z' 'a-z' | tr -d '-')" <<<"$have" || missing+=("$l")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Generating locales: ${missing[*]}"
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  for l in "${missing[@]}"; do
    if grep -q "^# *$l UTF-8" /etc/locale.gen; then
      $sudo sed -i "s/^# *$l UTF-8/$l UTF-8/" /etc/locale.gen
    elif ! grep -q "^$l UTF-8" /etc/locale.gen; then
      echo "$l UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
    fi
  done
  $sudo locale-gen
}

# Tests at a time: twice the cores and one more. Most of a test's time is
# spent waiting for the line (answers, time-outs): at two per core a core
# still stood idle a fifth of the run, at this many about a tenth.
test_jobs() {
  echo $(($(nproc) * 2 + 1))
}

sanitize() {
  local root=$PWD
  # The address and undefined-behaviour checkers over every test, one per
  # core: the instrumented programs are several times slower, and at two per
  # core a transfer missed its answers.
  build_in sanitize build-asan
  (cd build-asan &&
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" \
    LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --output-on-failure -j"$(nproc)")
  # The thread checker over the tests labelled "link" (the device link and
  # its transfers); a test's executable has the test's name.
  local link_tests
  configure_in sanitize-thread build-tsan
  mapfile -t link_tests < <(cd build-tsan && ctest -N -L '^link$' | sed -n 's/^ *Test *#[0-9]*: *//p')
  build_in sanitize-thread build-tsan -- "${link_tests[@]}"
  # Qt itself is not built with the checker: what it allocates, posts and
  # frees between threads meets on futexes the checker cannot see, so calls
  # into the allocator from Qt's own code are not counted as our accesses.
  # Races in our code stay reported.
  (cd build-tsan &&
    TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:ignore_noninstrumented_modules=1" \
    ctest --output-on-failure -j2 -L '^link$')
}

# The Windows port list: the registry reader and the sorting, cross-built with
# mingw-w64 into a console program that prints the list, run under Wine in a
# throwaway prefix against registry values added here. No display needed.
windows_check() {
  local start=$SECONDS dir
  dir=$(realpath -m "$BUILD_DIR/windows-check")
  rm -rf "$dir" && mkdir -p "$dir"
  x86_64-w64-mingw32-g++ -std=c++17 -O2 -Wall -Wextra -Werror -static -Isrc/devicelink \
    src/devicelink/SerialCommRegistry.cpp src/devicelink/PortNameSort.cpp \
    tests/windows/serialcomm_driver.cpp -o "$dir/portlist.exe"
  (
    export WINEPREFIX=$dir/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    wine wineboot --init >/dev/null 2>&1
    # HARDWARE is volatile: one server for the whole check keeps the values.
    wineserver -w
    wineserver -p
    trap 'wineserver -k || true' EXIT
    local key='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' failed=0
    expect() {
      local got
      got=$(wine "$dir/portlist.exe" | tr -d '\r')
      if [ "$got" = "$2" ]; then
        echo "windows-check: $1: '$got'"
      else
        echo "windows-check: $1: expected '$2', got '$got'" >&2
        failed=1
      fi
    }
    add() { wine reg add "$key" /v "$1" /t "$2" /d "$3" /f >/dev/null; }
    # Wine lists the host's serial ports here; start from none.
    wine reg delete "$key" /va /f >/dev/null
    expect "no values" ""
    add '\Device\Serial0' REG_SZ COM3
    add '\Device\Serial1' REG_SZ COM10
    add '\Device\VCP0' REG_SZ com2
    add '\Device\Serial2' REG_SZ COM1
    add '\Device\Serial3' REG_SZ COM3
    add 'Flags' REG_DWORD 5
    expect "registry values" "COM1,COM10,com2,COM3"
    wine reg delete "$key" /f >/dev/null
    expect "no key" ""
    exit $failed
  )
  echo "windows-check: passed in $((SECONDS - start)) s"
}

# The archive tests against a real PostgreSQL server: a throwaway cluster in
# a temporary folder, on a free local port, owned and run by an unprivileged
# user (the server refuses to run as root), stopped and removed afterwards.
PG_BIN="" PG_DIR="" PG_RUN=()
pg_stop() {
  [ -n "$PG_DIR" ] || return 0
  "${PG_RUN[@]}" "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$PG_DIR"
}
archive_pg() {
  local start=$SECONDS port status=0
  build_in default "$BUILD_DIR" -- varnex tst_archive tst_archive_window
  PG_BIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
  PG_DIR=$(mktemp -d /tmp/varnex-pg.XXXXXX)
  trap pg_stop EXIT
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres: "$PG_DIR"
    PG_RUN=(setpriv --reuid=postgres --regid=postgres --init-groups --reset-env)
  fi
  "${PG_RUN[@]}" "$PG_BIN/initdb" -D "$PG_DIR/data" -U varnex --auth=trust -E UTF8 >"$PG_DIR/initdb.log"
  # A port nobody listens on can still fail to start the server (taken
  # meanwhile, say): what the server said is shown and the next port tried.
  local tries=0
  for port in $(seq 55432 55532); do
    (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
    "${PG_RUN[@]}" "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/server.log" -w \
      -o "-p $port -k $PG_DIR -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null && break
    echo "archive-pg: the server did not start on port $port; its log:" >&2
    tail -n 20 "$PG_DIR/server.log" >&2
    tries=$((tries + 1))
    [ $tries -lt 3 ] || return 1
  done
  "${PG_RUN[@]}" "$PG_BIN/createdb" -h 127.0.0.1 -p "$port" -U varnex archive
  VARNEX_ARCHIVE_TEST_DB="postgresql://varnex@127.0.0.1:$port/archive" \
    QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 "$BUILD_DIR/tests/archive/tst_archive" || status=$?
  [ $status -eq 0 ] || { cat "$PG_DIR/server.log" >&2; return $status; }
  # The archive window over the same server (and a second database there).
  mkdir -p "$PG_DIR/home"
  VARNEX_ARCHIVE_TEST_DB="postgresql://varnex@127.0.0.1:$port/archive" HOME="$PG_DIR/home" \
    XDG_CONFIG_HOME="$PG_DIR/home/.config" QT_QPA_PLATFORM=offscreen LC_ALL=ru_RU.UTF-8 \
    "$BUILD_DIR/tests/archivewindow/tst_archive_window" || status=$?
  [ $status -eq 0 ] || { cat "$PG_DIR/server.log" >&2; return $status; }
  # The README's backup line for a PostgreSQL archive, against this server;
  # the dump must list the archive's tables.
  "$PG_BIN/pg_dump" -Fc -f "$PG_DIR/archive.dump" -d "postgresql://varnex@127.0.0.1:$port/archive"
  "$PG_BIN/pg_restore" -l "$PG_DIR/archive.dump" | grep -q "TABLE public records " \
    || { echo "archive-pg: the dump holds no records table" >&2; return 1; }
  if [ "${1:-}" = bench ]; then
    build_in default "$BUILD_DIR" -- bench_archive
    VARNEX_ARCHIVE_TEST_DB="postgresql://varnex@127.0.0.1:$port/archive" "$BUILD_DIR/bench/bench_archive"
  fi
  echo "archive-pg: passed in $((SECONDS - start)) s (PostgreSQL $("$PG_BIN/postgres" --version | awk '{print $3}'))"
}

# The Debian package: built from the build tree and checked with lintian;
# installed on this machine with apt-get as a user would install it (again, if
# this version is already installed: the files may have changed), on a machine
# without Qt's translations, which it must pull in; then what it installed is
# checked.
APP_ID=ru.varnex.configurator
package() {
  local start=$SECONDS deb help sudo="" apt_env=(env DEBIAN_FRONTEND=noninteractive)
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  build
  rm -f "$BUILD_DIR"/varnex-configurator_*.deb
  (cd "$BUILD_DIR" && cpack -G DEB)
  deb=$(realpath "$BUILD_DIR"/varnex-configurator_*.deb)
  dpkg-deb -f "$deb" Package Version Depends
  lintian --fail-on error "$deb"
  # qtbase_ru.qm (the parser's and the dialogs' Russian) comes only from
  # qt6-translations-l10n: without it the package must bring it.
  if dpkg-query -W -f='${Status}' qt6-translations-l10n 2>/dev/null | grep -q "install ok installed"; then
    $sudo "${apt_env[@]}" apt-get remove -y -qq qt6-translations-l10n
  fi
  $sudo "${apt_env[@]}" apt-get install -y -qq --no-install-recommends --reinstall "$deb"
  dpkg-query -W -f='${Status}' qt6-translations-l10n | grep -q "install ok installed" ||
    { echo "package: qt6-translations-l10n was not pulled in" >&2; return 1; }
  hash -r
  for p in varnex-configurator varnex varnex-sim; do
    [ "$(command -v "$p")" = "/usr/bin/$p" ] || { echo "package: $p is not /usr/bin/$p" >&2; return 1; }
    if ldd "/usr/bin/$p" | grep -q "not found"; then
      ldd "/usr/bin/$p" >&2; return 1
    fi
    man -w "$p"
  done
  # The help is Russian down to Qt's own headings, in any locale.
  help="$(QT_QPA_PLATFORM=offscreen LC_ALL=C varnex-configurator --help)"$'\n'"$(LC_ALL=C varnex-sim --help)"
  [ "$(grep -c "^Параметры:" <<<"$help")" = 2 ] || { echo "package: help not in Russian: $help" >&2; return 1; }
  varnex --version
  varnex version --demo milk
  # The timed pulls' units as systemd reads them, for an analyzer lab-1.
  if command -v systemd-analyze >/dev/null; then
    local units; units=$(mktemp -d)
    for u in varnex-archive@.service varnex-archive@.timer varnex-archive-failed@.service; do
      cp "/lib/systemd/system/$u" "$units/${u/@./@lab-1.}"
    done
    systemd-analyze verify --man=no "$units"/* || { echo "package: units do not verify" >&2; return 1; }
    rm -r "$units"
  fi
  getent passwd varnex >/dev/null || { echo "package: no user varnex" >&2; return 1; }
  desktop-file-validate "/usr/share/applications/$APP_ID.desktop"
  appstreamcli validate --no-net "/usr/share/metainfo/$APP_ID.metainfo.xml"
  [ -f "/usr/share/icons/hicolor/scalable/apps/$APP_ID.svg" ]
  echo "package: $(basename "$deb") passed in $((SECONDS - start)) s"
}

cmd=${1:-build}
case "$cmd" in
  build) install_missing; build ;;
  run)
    install_missing; build
    exec "$BUILD_DIR/src/app/varnex-configurator" --demo "${2:-milk}"
    ;;
  test)
    install_missing locales; ensure_locales; build
    cd "$BUILD_DIR"
    # Under a Russian desktop's locale, where the decimal separator is a
    # comma (the test preset "default").
    LANG=${TEST_LOCALES[0]} LC_ALL=${TEST_LOCALES[0]} ctest --output-on-failure -j"$(test_jobs)"
    ;;
  sanitize)
    install_missing; sanitize ;;
  fuzz)
    install_missing clang libclang-rt-14-dev
    exec scripts/fuzz.sh "${2:-60}" ;;
  windows-check)
    install_missing g++-mingw-w64-x86-64-win32 wine64 wine; windows_check ;;
  archive-pg)
    install_missing postgresql; archive_pg "${2:-}" ;;
  package)
    install_missing dpkg-dev file man-db desktop-file-utils appstream lintian; package ;;
  *) echo "usage: $0 build|run [milk|beverage]|test|sanitize|fuzz [seconds]|windows-check|archive-pg|package" >&2; exit 2 ;;
esac
