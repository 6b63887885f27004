#!/bin/sh
# Runs bench_placecache: the place cache window, offscreen, opened on a fresh cache of CELLS
# (default 100,000) cells with a list of 10,000 rows, then filtered key by key, cleared and
# sorted; the longest event-loop pause of each step beside a plain SELECT of the same table.
# Usage: run.sh [BUILD_DIR]. Environment: CELLS, ROUNDS (default 3).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
bench=$build/bin/bench_placecache
[ -x "$bench" ] || { echo "build bench_placecache first: $bench" >&2; exit 2; }
work=$(mktemp -d /tmp/bench-placecache.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$work"
echo "load before: $(uptime)"
"$bench" "$work" "${CELLS:-100000}" "${ROUNDS:-3}"
echo "load after: $(uptime)"
