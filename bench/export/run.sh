#!/bin/sh
# Builds a synthetic card (about 2 GB of videos plus 5,000 photos), runs bench_export on it
# and removes everything it wrote. Usage: run.sh [BUILD_DIR]; VIDEOS, VIDEO_BYTES, PHOTOS and
# ROUNDS override the card and the repeat count; WORK_PARENT picks where the files go.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
bench=$build/bin/bench_export
make_card=${MAKE_CARD:-$build/bin/make-card}
videos=${VIDEOS:-10}
video_bytes=${VIDEO_BYTES:-200000000}
photos=${PHOTOS:-5000}
rounds=${ROUNDS:-7}
parent=${WORK_PARENT:-${TMPDIR:-/tmp}}

[ -x "$bench" ] || { echo "build bench_export first: $bench" >&2; exit 2; }
[ -x "$make_card" ] || { echo "build make-card first: $make_card" >&2; exit 2; }

# The card, dd's copy of its bytes, one tree being written and one removed, or the export's and
# rsync's trees: at most about four card sizes at once.
need_kb=$(( (videos * video_bytes / 1024) * 4 + 1024 * 1024 ))
free_kb=$(df -Pk "$parent" | awk 'NR == 2 { print $4 }')
if [ "$free_kb" -lt "$need_kb" ]; then
    video_bytes=$(( (free_kb - 1024 * 1024) / 4 / videos * 1024 / 2 ))
    echo "not enough room in $parent (${free_kb} KB free): videos scaled down to $video_bytes bytes"
fi

dir=$(mktemp -d "$parent/bench-export.XXXXXX")
trap 'rm -rf "$dir"' EXIT INT TERM
"$make_card" --out "$dir/card" --manifest "$dir/card.json" --photos "$photos" \
    --videos "$videos" --video-bytes "$video_bytes" >/dev/null
mkdir -p "$dir/work"
# The machine may be shared: its load before and after, besides each run's.
echo "before: $(uptime)"
"$bench" "$dir/card" "$dir/card.json" "$dir/work" "$rounds"

# The plan ("预览导出") over 20,000 rows whose target holds most of them, against the no-op
# export of the same rows (bench_export_plan); PLAN_PHOTOS overrides the card.
plan_bench=$build/bin/bench_export_plan
if [ -x "$plan_bench" ]; then
    "$make_card" --out "$dir/plancard" --manifest "$dir/plancard.json" \
        --photos "${PLAN_PHOTOS:-19900}" --videos 100 --stub-videos --quiet
    mkdir -p "$dir/planwork"
    "$plan_bench" "$dir/plancard" "$dir/plancard.json" "$dir/planwork" 5
fi

echo "after: $(uptime)"
