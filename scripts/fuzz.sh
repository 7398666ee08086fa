#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and fuzzes each one
# for the given number of seconds (default 60), two at a time. The saved
# crash inputs of tests/fuzz-regressions/<target>/ run first. Exits non-zero
# when the build fails or any target finds something.
#   scripts/fuzz.sh [seconds]
# VARNEX_FUZZ_BUILD overrides the build folder, VARNEX_FUZZ_TARGETS the list.
set -u

seconds=${1:-60}
case $seconds in
  ''|*[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VARNEX_FUZZ_BUILD:-$root/build-fuzz}
read -r -a targets <<< "${VARNEX_FUZZ_TARGETS:-fuzz_wire fuzz_records fuzz_template_decode fuzz_template_encode fuzz_indicator fuzz_image_files fuzz_telnet fuzz_archive_rows}"
jobs_at_once=2

mkdir -p "$build"
# The preset "fuzz" of CMakePresets.json: clang, the fuzz targets alone.
(cd "$root" && cmake --preset fuzz -B "$build") > "$build/configure.log" 2>&1 \
  || { cat "$build/configure.log"; echo "fuzz: configure failed" >&2; exit 1; }
cmake --build "$build" --target "${targets[@]}" -j2 || { echo "fuzz: build failed" >&2; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
export LC_ALL=C.UTF-8

failed=0

# Saved crash inputs first: each must now pass.
for t in "${targets[@]}"; do
  dir=$root/tests/fuzz-regressions/$t
  [ -d "$dir" ] || continue
  inputs=("$dir"/*)
  [ -e "${inputs[0]}" ] || continue
  if "$build/fuzz/$t" "${inputs[@]}" > "$build/$t.regressions.log" 2>&1; then
    echo "fuzz: $t: ${#inputs[@]} regression input(s) pass"
  else
    tail -n 40 "$build/$t.regressions.log"
    echo "fuzz: $t: a regression input fails" >&2
    failed=1
  fi
done
[ $failed -eq 0 ] || exit 1

# Each target grows a copy of its seeds in the build folder, so the
# committed corpus stays small.
run_target() {
  local t=$1 work=$build/fuzz-run/$1
  rm -rf "$work/artifacts"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp -n "$root/fuzz/corpus/$t/"* "$work/corpus/" 2>/dev/null
  nice -n 19 "$build/fuzz/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" > "$work/log" 2>&1
  echo $? > "$work/rc"
}

for t in "${targets[@]}"; do
  rm -f "$build/fuzz-run/$t/rc"
  while [ "$(jobs -rp | wc -l)" -ge $jobs_at_once ]; do wait -n; done
  run_target "$t" &
done
wait

for t in "${targets[@]}"; do
  work=$build/fuzz-run/$t
  rc=$(cat "$work/rc" 2>/dev/null || echo 99)
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/log" | tail -n 1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log")
  if [ "$rc" = 0 ]; then
    echo "fuzz: $t: ok, ${execs:-?} runs, ${speed:-?} exec/s; ${done_line:-no summary}"
  else
    echo "----- $t (exit $rc) -----"
    sed -n '/invariant failed\|runtime error\|ERROR:/,$p' "$work/log" | grep -v '^ *#[0-9]* 0x' | head -n 30
    ls "$work/artifacts/" 2>/dev/null | sed "s|^|fuzz: $t: finding $work/artifacts/|"
    failed=1
  fi
done
exit $failed
