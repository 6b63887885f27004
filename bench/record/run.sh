#!/bin/sh
# Runs bench_record: it writes its records into a temporary folder and removes them.
# Usage: run.sh [BUILD_DIR]; ROUNDS overrides the rounds (default 3).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
bench=$build/bin/bench_record
[ -x "$bench" ] || { echo "build bench_record first: $bench" >&2; exit 2; }
"$bench" "${ROUNDS:-3}"
