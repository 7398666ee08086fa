#!/usr/bin/env bash
# The analyzer behind Debian's ser2net, configured with the README's YAML entry
# (the simulator's pseudo-terminal for /dev/ttyUSB0, a free port for 4001):
#   ser2net.sh rfc2217   as written: telnet(rfc2217),tcp,PORT, reached as rfc2217://
#   ser2net.sh raw       the accepter as plain tcp,PORT, reached as socket://
# A full snapshot through it equals the analyzer's memory, and a print template
# written through it lands in the analyzer's memory and nowhere else.
source "$(dirname "$0")/lib.sh"

form=${1:?rfc2217 or raw}
SER2NET=$(command -v ser2net || echo /usr/sbin/ser2net)
[ -x "$SER2NET" ] || { echo "FAIL: ser2net is not installed (scripts/varnex.sh installs it)"; exit $MISSING; }
need "${PYTHON:-python3}"

entry=$(readme_code yaml)
grep -q 'accepter: telnet(rfc2217),tcp,4001$' <<<"$entry" || fail "the README's ser2net entry changed: $entry"
grep -q 'serialdev,/dev/ttyUSB0,' <<<"$entry" || fail "the README's ser2net entry changed: $entry"
case $form in
  rfc2217) scheme=rfc2217 ;;
  raw) scheme=socket; entry=${entry/telnet(rfc2217),tcp,/tcp,} ;;
  *) fail "unknown form $form" ;;
esac

memory=$WORK/memory.bin
make_memory "$memory"

# serve: ser2net on the simulator's line with the entry; its URL in $URL.
serve() {
  local port
  port=$(free_port)
  sed -e "s|/dev/ttyUSB0|$PTY|" -e "s|,4001\$|,$port|" <<<"$entry" >"$WORK/ser2net.yaml"
  echo "ser2net.yaml:"; cat "$WORK/ser2net.yaml"
  start ser2net "$WORK/ser2net.log" "$SER2NET" -n -c "$WORK/ser2net.yaml" -P "$WORK/ser2net.pid"
  SERVER=$STARTED
  wait_listening "$port" "$SERVER"
  URL=$scheme://127.0.0.1:$port
}

# Milk firmware 1 takes the shortest full snapshot (the low bank, 2,048
# cells); ser2net holds every answer about two character times at 9,600 baud.
step "snapshot through ser2net ($form)"
start_sim --model milk --version 1 --image "$memory"
serve
# Two commands at once: the second connects as the first one lets go.
run_varnex version --port "$URL"
run_varnex snapshot --port "$URL" -o "$WORK/snapshot.bin"
[ "$(stat -c %s "$WORK/snapshot.bin")" = 34816 ] || fail "the snapshot file is not 34,816 bytes"
cmp -n 2048 "$WORK/snapshot.bin" "$memory" || fail "the snapshot differs from the analyzer's memory"
stop "$SERVER"
stop "$SIM"

step "print template written through ser2net ($form)"
start_sim --model milk --version 4 --image "$memory"
serve
"$PYTHON" -c 'import sys; sys.stdout.buffer.write(bytes(0xFF if i % 3 == 0 else (i * 7 + 13) & 0xFF for i in range(1038)))' \
  >"$WORK/template.prn"
run_varnex write --port "$URL" --range 192..1229 -i "$WORK/template.prn"
# Read back on the line itself, the bridge gone: the template, and the
# neighbouring cells untouched.
stop "$SERVER"
run_varnex read --port "$PTY" --range 160..1260 -o "$WORK/back.bin"
{ head -c 192 "$memory" | tail -c 32; cat "$WORK/template.prn"; head -c 1261 "$memory" | tail -c 31; } >"$WORK/expected.bin"
cmp "$WORK/back.bin" "$WORK/expected.bin" || fail "the analyzer's cells 160..1260 are not the template in its memory"
echo "PASS: ser2net $form"
