# The README's walks through the command-line tool run as they are written
# there: in a folder of their own where "build" is this build tree and
# "varnex" is the one on the PATH, with a default archive of their own.
# Expects BUILD and README in the environment (set by CTest).
set -euo pipefail

WORK=$(mktemp -d "${TMPDIR:-/tmp}/varnex-readme.XXXXXX")
SIM_PID=
cleanup() {
  [ -z "$SIM_PID" ] || kill "$SIM_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
cd "$WORK"
ln -s "$BUILD" build
export PATH="$BUILD/src/cli:$PATH"
export XDG_DATA_HOME="$WORK/data"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# block_with PREFIX: the README's sh block that has a line starting with
# PREFIX (there must be one).
block_with() {
  local block
  block=$(awk -v prefix="$1" '
    /^```sh$/ { on = 1; text = ""; hit = 0; next }
    on && /^```$/ { on = 0; if (hit) { printf "%s", text; exit } next }
    on { text = text $0 "\n"; if (index($0, prefix) == 1) hit = 1 }' "$README")
  [ -n "$block" ] || fail "the README has no command starting with \"$1\""
  printf '%s\n' "$block"
}

# run_block PREFIX: each line of that block in turn, as written; a line that
# fails fails the test with its output.
run_block() {
  local line
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    echo "\$ $line"
    local status=0
    bash -c "$line" >out.txt 2>&1 || status=$?
    cat out.txt
    [ $status -eq 0 ] || fail "exit status $status from: $line"
  done < <(block_with "$1")
}

echo "--- the walk through on the simulated analyzer"
run_block "build/src/cli/varnex version"
[ "$(stat -c %s milk.bin)" = 34816 ] || fail "milk.bin is not a whole image"

echo "--- what changed since the last visit (the last visit's snapshot: this one)"
cp milk.bin last-visit.bin
run_block "build/src/cli/varnex diff"
grep -q "/dev/ttyUSB0" visit.txt || fail "visit.txt does not name the port"

echo "--- the archive's exports and statement (an archive named lab-1 first)"
varnex archive pull --demo milk --analyzer lab-1 >/dev/null
run_block "varnex archive export --analyzer lab-1 --xlsx"
[ "$(head -c 2 lab-1.xlsx)" = PK ] || fail "lab-1.xlsx is not a zip file"
[ "$(head -c 3 lab-1.csv | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "lab-1.csv has no byte order mark"
run_block "varnex archive statement"
[ "$(wc -l <out.txt)" -ge 2 ] || fail "the statement has no rows"

echo "--- the simulator on its pseudo-terminal"
# The whole block is taken first: "| head -1" could end the writer with
# SIGPIPE, which pipefail and set -e turn into a silent exit.
SIM_BLOCK=$(block_with "build/sim/varnex-sim")
SIM_LINE=${SIM_BLOCK%%$'\n'*}
echo "\$ $SIM_LINE"
coproc SIM { exec bash -c "exec $SIM_LINE"; }
read -r -t 10 PTY <&"${SIM[0]}" || fail "the simulator printed no path"
echo "$PTY"
[[ "$PTY" == /dev/pts/* ]] || fail "not a pseudo-terminal: $PTY"
build/src/cli/varnex version --port "$PTY" --device 7 || fail "the simulator on $PTY did not answer"
echo "--- all as the README shows them"
