#!/usr/bin/env bash
# run_part.sh PART PARTS PROGRAM [ARGS...]: runs the PART-th of PARTS
# consecutive shares of a Qt Test program's test functions, so that ctest -j
# can run the shares of a long test side by side. The functions are asked of
# the program itself: a new one is always in some share.
set -euo pipefail
part=$1 parts=$2 program=$3
shift 3
mapfile -t functions < <("$program" -functions | sed -n 's/^\([A-Za-z_0-9]*\)()$/\1/p')
count=${#functions[@]}
from=$((count * (part - 1) / parts))
to=$((count * part / parts))
# No functions named would mean all of them.
[ "$to" -gt "$from" ] || { echo "run_part: share $part of $parts is empty"; exit 0; }
exec "$program" "$@" "${functions[@]:from:to-from}"
