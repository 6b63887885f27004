#!/bin/sh
# Makes a card of twenty 20-megapixel photos with the project's card generator (high-entropy
# content, 10-15 MB each, half with an embedded 1920-pixel preview), then runs bench_viewer on it:
# the image viewer, offscreen on a 1920x1080 screen, stepping through the photos beside a plain
# QImageReader::read() of the same files, ROUNDS times.
# Usage: run.sh [BUILD_DIR]. Environment: ROUNDS (default 5), CARD_DIR (keep the card there
# between runs; default a temporary folder removed at the end).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
bench=$build/bin/bench_viewer
card_tool=$build/bin/make-card
[ -x "$bench" ] || { echo "build bench_viewer first: $bench" >&2; exit 2; }
[ -x "$card_tool" ] || { echo "build make-card first: $card_tool" >&2; exit 2; }

work=$(mktemp -d /tmp/bench-viewer.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
if [ -n "${CARD_DIR:-}" ]; then
    card=$CARD_DIR
else
    card=$work/card
fi
if [ ! -d "$card/DCIM" ]; then
    echo "making the card in $card ..." >&2
    "$card_tool" --out "$card" --manifest "$work/manifest.json" --photos 20 --videos 0 \
        --no-hidden --photo-size 5472x3648 --noise --preview 1920 --preview-fraction 0.5 --quiet
fi

# A desktop-sized screen, so that the window and its view are as large as on a real one.
cat > "$work/screen.json" <<JSON
{"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1080,
              "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]}
JSON
export QT_QPA_PLATFORM="offscreen:configfile=$work/screen.json"
export XDG_RUNTIME_DIR="$work"
echo "load before: $(uptime)"
"$bench" "$card" "${ROUNDS:-5}"
echo "load after: $(uptime)"
