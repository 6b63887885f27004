#!/bin/sh
# Makes a card of 5,000 photos and 200 videos with their .SRT files in /tmp, runs bench_scan on
# it (the scan, a bare exiv2 loop and exiftool, all warm: the page cache cannot be dropped here)
# and removes the card. Then a card of 100,000 small files, scanned through the main window
# (offscreen) by bench_scan_window: its longest event-loop pause and its rate beside the bare
# exiv2 loop. Usage: run.sh [BUILD_DIR]; PHOTOS, VIDEOS, ROUNDS, BIG_PHOTOS, BIG_VIDEOS and
# WINDOW_ROUNDS override.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
bench=$build/bin/bench_scan
window_bench=$build/bin/bench_scan_window
make_card=${MAKE_CARD:-$build/bin/make-card}
[ -x "$bench" ] || { echo "build bench_scan first: $bench" >&2; exit 2; }
[ -x "$window_bench" ] || { echo "build bench_scan_window first: $window_bench" >&2; exit 2; }
[ -x "$make_card" ] || { echo "build make-card first: $make_card" >&2; exit 2; }

dir=$(mktemp -d /tmp/bench-scan.XXXXXX)
trap 'rm -rf "$dir"' EXIT INT TERM
echo "load before: $(uptime)"
"$make_card" --out "$dir/card" --manifest "$dir/card.json" --photos "${PHOTOS:-5000}" \
    --videos "${VIDEOS:-200}" >/dev/null
"$bench" "$dir/card" "${ROUNDS:-3}"
rm -rf "$dir/card" "$dir/card.json"

"$make_card" --out "$dir/big" --manifest "$dir/big.json" --photos "${BIG_PHOTOS:-99800}" \
    --videos "${BIG_VIDEOS:-200}" --stub-videos --no-hidden --quiet
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$dir"
"$window_bench" "$dir/big" "${WINDOW_ROUNDS:-2}"
echo "load after: $(uptime)"
