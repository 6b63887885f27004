#!/bin/sh
# Makes a card of 5,000 photos and 200 videos with their .SRT files in /tmp, runs bench_scan on
# it (the scan, a bare exiv2 loop and exiftool, all warm: the page cache cannot be dropped here)
# and removes the card. Usage: run.sh [BUILD_DIR]; PHOTOS, VIDEOS and ROUNDS override.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
bench=$build/bin/bench_scan
make_card=${MAKE_CARD:-$build/bin/make-card}
[ -x "$bench" ] || { echo "build bench_scan first: $bench" >&2; exit 2; }
[ -x "$make_card" ] || { echo "build make-card first: $make_card" >&2; exit 2; }

dir=$(mktemp -d /tmp/bench-scan.XXXXXX)
trap 'rm -rf "$dir"' EXIT INT TERM
"$make_card" --out "$dir/card" --manifest "$dir/card.json" --photos "${PHOTOS:-5000}" \
    --videos "${VIDEOS:-200}" >/dev/null
"$bench" "$dir/card" "${ROUNDS:-3}"
