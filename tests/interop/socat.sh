#!/usr/bin/env bash
# The analyzer behind socat, set up with the README's two lines (stty, then
# socat) as written, with the simulator's pseudo-terminal for /dev/ttyUSB0 and
# a free port for 7001, reached as socket://: the version query and at once a
# full snapshot that equals the analyzer's memory; a second connection while a
# transfer runs waits and leaves the transfer whole; the line keeps the stty
# settings.
source "$(dirname "$0")/lib.sh"

need socat
need stty
need "${PYTHON:-python3}"

recipe=$(readme_code sh)
stty_line=$(grep '^stty ' <<<"$recipe") || fail "the README has no stty line"
socat_line=$(grep '^socat ' <<<"$recipe") || fail "the README has no socat line"
grep -q 'TCP-LISTEN:7001[,[:space:]]' <<<"$socat_line" || fail "the README's socat line changed: $socat_line"

memory=$WORK/memory.bin
make_memory "$memory"
start_sim --model milk --version 4 --image "$memory"
port=$(free_port)
read -ra stty_cmd <<<"${stty_line//\/dev\/ttyUSB0/$PTY}"
socat_line=${socat_line//\/dev\/ttyUSB0/$PTY}
read -ra socat_cmd <<<"${socat_line/TCP-LISTEN:7001/TCP-LISTEN:$port}"

# The settings the README's stty line asks for, as `stty -a` shows them;
# "raw" stands for no canonical input, output processing or signals.
wanted() {
  local w
  for w in "${stty_cmd[@]:3}"; do
    case $w in
      9600) echo "speed 9600 baud;" ;;
      raw) printf '%s\n' -icanon -opost -isig "min = 1;" "time = 0;" ;;
      *) echo "$w" ;;
    esac
  done
}

# line_is_recipe WHEN: the line has every setting of the README's stty line.
# A pseudo-terminal has no parity (Linux's pty driver clears PARENB on every
# change), so there, and only there, -parenb stands in for parenb.
line_is_recipe() {
  local settings w missing=()
  settings=" $(stty -F "$PTY" -a | tr '\n' ' ') "
  while IFS= read -r w; do
    [ "$w" = parenb ] && w=-parenb
    [[ $settings == *" $w "* ]] || missing+=("$w")
  done < <(wanted)
  [ ${#missing[@]} -eq 0 ] || fail "$1, the line lacks: ${missing[*]} (stty -a: $settings)"
}

step "${stty_cmd[*]}"
if ! "${stty_cmd[@]}" 2>"$WORK/stty.err"; then
  # stty checks what the driver kept and complains of the parity.
  cat "$WORK/stty.err"
fi
line_is_recipe "after the README's stty line"

step "${socat_cmd[*]}"
start socat "$WORK/socat.log" "${socat_cmd[@]}"
SOCAT=$STARTED
wait_listening "$port" "$SOCAT"
url=socket://127.0.0.1:$port

run_varnex version --port "$url" >"$WORK/version.txt"
cat "$WORK/version.txt"
grep -qx 'Версия прибора: 4' "$WORK/version.txt" || fail "the version query did not give version code 4"
# At once: the connection of the version query has just closed.
run_varnex snapshot --port "$url" -o "$WORK/snapshot.bin"
cmp "$WORK/snapshot.bin" "$memory" || fail "the snapshot differs from the analyzer's memory"

# connections_served N: until socat serves N connections (a child each).
connections_served() {
  local deadline=$((SECONDS + 10))
  until [ "$(cat /proc/"$SOCAT"/task/*/children | wc -w)" -eq "$1" ]; do
    [ $SECONDS -lt $deadline ] || fail "socat does not serve $1 connections after 10 s"
    sleep 0.02
  done
}

step "a second connection while a transfer runs"
connections_served 0
start reader "$WORK/read.log" "$VARNEX" read --port "$url" --range 0..8191 -o "$WORK/part.bin"
reading=$STARTED
connections_served 1
# On this computer the port's lock refuses a second command at once.
if "$VARNEX" version --port "$url" >"$WORK/second.log" 2>&1; then
  fail "a second command was let through during the transfer: $(cat "$WORK/second.log")"
fi
cat "$WORK/second.log"
grep -qx "varnex: Порт занят: varnex read (процесс $reading)" "$WORK/second.log" ||
  fail "the second command was refused otherwise"
# From another computer (no shared lock) the connection reaches socat, which
# serves one at a time: it waits and gets nothing.
mkdir -p "$WORK/elsewhere"
if VARNEX_LOCK_DIR=$WORK/elsewhere "$VARNEX" version --port "$url" >"$WORK/second.log" 2>&1; then
  fail "a second connection was served during the transfer: $(cat "$WORK/second.log")"
fi
cat "$WORK/second.log"
grep -q 'Прибор не отвечает' "$WORK/second.log" || fail "the second connection failed otherwise"
status=0
wait "$reading" || status=$?
forget "$reading"
[ $status -eq 0 ] || fail "the transfer failed beside a second connection"
cmp "$WORK/part.bin" <(head -c 8192 "$memory") || fail "the transfer read other bytes beside a second connection"

# socat's "raw" and "echo=0" left the stty settings in place.
line_is_recipe "after the transfers through socat"
echo "PASS: socat"
