# Shared by the interop drivers (sourced). Expects VARNEX, VARNEX_SIM and
# README in the environment (set by CTest).
set -euo pipefail

# A missing peer is a failure: the set-up script installs every one.
MISSING=1
# Debian's own, not a version manager's shim (seconds to start).
PYTHON=$(command -v /usr/bin/python3 python3 | head -1) || true
WORK=$(mktemp -d "${TMPDIR:-/tmp}/varnex-interop.XXXXXX")
GROUPS_STARTED=()
LOGS=()

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

step() { echo "--- $*"; }

need() {
  command -v "$1" >/dev/null || { echo "FAIL: $1 is not installed (scripts/varnex.sh installs it)"; exit $MISSING; }
}

# Every peer runs in a process group of its own, so that a bridge's children
# (socat forks one per connection) go with it.
stop_group() {
  local pid=$1
  kill -TERM -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local status=$? pid log
  for pid in "${GROUPS_STARTED[@]}"; do stop_group "$pid"; done
  if [ $status -ne 0 ]; then
    for log in "${LOGS[@]}"; do
      [ -s "$log" ] && { echo "=== $(basename "$log")"; cat "$log"; }
    done
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# A log shown when the test fails.
keep_log() {
  [[ " ${LOGS[*]} " == *" $1 "* ]] || LOGS+=("$1")
}

# start NAME LOG COMMAND...: a background peer in its own process group; its
# pid (and group id) in $STARTED.
start() {
  local name=$1 log=$2; shift 2
  keep_log "$log"
  setsid "$@" >"$log" 2>&1 &
  STARTED=$!
  GROUPS_STARTED+=("$STARTED")
  echo "$name: pid $STARTED"
}

# forget PID: a peer that has ended and been waited for.
forget() {
  local p kept=()
  for p in "${GROUPS_STARTED[@]}"; do [ "$p" = "$1" ] || kept+=("$p"); done
  GROUPS_STARTED=("${kept[@]}")
}

stop() {
  stop_group "$1"
  forget "$1"
}

# start_sim ARGS...: the simulated analyzer on a pseudo-terminal; waits for
# the path it prints on its first line and leaves it in $PTY, the pid in $SIM.
start_sim() {
  local out=$WORK/sim.out
  rm -f "$out" && mkfifo "$out"
  keep_log "$WORK/sim.err"
  setsid "$VARNEX_SIM" "$@" >"$out" 2>"$WORK/sim.err" &
  SIM=$!
  GROUPS_STARTED+=("$SIM")
  exec {simout}<"$out"
  read -r -t 10 -u "$simout" PTY || fail "the simulator printed no port within 10 s"
  exec {simout}<&-
  [ -c "$PTY" ] || fail "the simulator's port '$PTY' is not a terminal"
  echo "simulator: pid $SIM on $PTY"
}

free_port() {
  "$PYTHON" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_listening PORT PID: until a socket listens on the port (any address), as
# the kernel lists it (a probe connection would itself take the line), or the
# peer PID has exited.
wait_listening() {
  local hex deadline=$((SECONDS + 10))
  hex=$(printf ':%04X' "$1")
  until awk -v p="$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }' \
      /proc/net/tcp /proc/net/tcp6; do
    kill -0 "$2" 2>/dev/null || fail "the peer on port $1 has exited"
    [ $SECONDS -lt $deadline ] || fail "nothing listens on port $1 after 10 s"
    sleep 0.02
  done
}

# readme_code LANG: the README's code blocks in LANG from its section on
# analyzers on the network.
readme_code() {
  awk -v lang="$1" '/^## /{ inside = ($0 == "## Analyzers on the network") }
       inside && /^```/{ on = !on && $0 == "```" lang; next }
       inside && on' "$README"
}

# Memory with the bytes a bridge could mangle in many cells: Telnet's IAC
# (0xFF), CR and NUL, and the XON/XOFF characters.
make_memory() {
  "$PYTHON" - "$1" <<'EOF'
import sys
m = bytearray((i * 131 + (i >> 7)) & 0xFF for i in range(34816))
for step, value in ((7, 0xFF), (11, 0x0D), (13, 0x00), (17, 0x11), (19, 0x13)):
    for i in range(step // 2, len(m), step):
        m[i] = value
open(sys.argv[1], "wb").write(m)
EOF
}

# run_varnex ARGS...: the command-line tool, its output shown; fails the test
# with its message when it fails.
run_varnex() {
  echo "\$ varnex $*"
  "$VARNEX" "$@" || fail "varnex $1 exited with $?"
}

