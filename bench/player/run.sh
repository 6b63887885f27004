#!/bin/sh
# Makes the clips with the ffmpeg CLI (testsrc2, libx264, 10 s each: 3840x2160@30, 2704x1520@30,
# 1920x1080@60) and a small one with sound, and camera-like H.265 clips with make-card (10 s,
# 100 Mbit/s, B-frames: 3840x2160@30 10-bit, 3840x2160@60 8-bit), then runs bench_player: each clip played to its end
# by the player (hook drawing a line of text, 1280x720 surface, offscreen, no sound device)
# beside ffmpeg decoding it plain and scaled and ffplay showing it under Xvfb, ROUNDS times in
# alternating order; then 1,000 opens and closes in a row; then the video window on the 4K clip
# (overlay on and off, a flight record beside the clip, one capture) beside the scaled ffmpeg
# decode and the engine alone (bench_video_window).
# Usage: run.sh [BUILD_DIR]. Environment: ROUNDS (default 3), CLIPS (default
# "4k 2.7k 1080p60 hevc10-4k30 hevc-4k60"),
# CLIP_DIR (keep the clips there between runs; default a temporary folder removed at the end),
# OPENS (default 1000), PARTS (default "player churn window").
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
bench=$build/bin/bench_player
[ -x "$bench" ] || { echo "build bench_player first: $bench" >&2; exit 2; }
for tool in ffmpeg ffplay xvfb-run; do
    command -v "$tool" >/dev/null || { echo "$tool is needed (bash scripts/install-deps.sh --tests)" >&2; exit 2; }
done

if [ -n "${CLIP_DIR:-}" ]; then
    dir=$CLIP_DIR
    mkdir -p "$dir"
else
    dir=$(mktemp -d /tmp/bench-player.XXXXXX)
    trap 'rm -rf "$dir"' EXIT INT TERM
fi

make_clip() { # name size rate
    [ -s "$dir/$1" ] && return 0
    echo "making $1 ($2 @ $3 fps) ..." >&2
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=$2:rate=$3" -t 10 \
        -c:v libx264 -pix_fmt yuv420p "$dir/$1.part.mp4"
    mv "$dir/$1.part.mp4" "$dir/$1"
}

make_card_clip() { # name codec size rate: one clip of a card, as an aircraft writes it
    [ -s "$dir/$1" ] && return 0
    [ -x "$build/bin/make-card" ] || { echo "build make-card first: $build/bin/make-card" >&2; exit 2; }
    echo "making $1 ($2, $3 @ $4 fps, 100 Mbit/s; x265 ultrafast, one second encoded and repeated) ..." >&2
    rm -rf "$dir/$1.card" "$dir/$1.card.manifest.json"
    "$build/bin/make-card" --out "$dir/$1.card" --quiet --photos 0 --videos 1 --no-hidden \
        --clip-codec "$2" --clip-size "$3" --clip-fps "$4" --clip-seconds 10 --clip-bitrate 100 \
        --clip-encode-seconds 1
    mv "$dir/$1.card/DCIM/100MEDIA/clip0001.MOV" "$dir/$1"
    rm -rf "$dir/$1.card" "$dir/$1.card.manifest.json"
}

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
parts=" ${PARTS:-player churn window} "
if [ "${parts#* player }" != "$parts" ]; then
    clips=""
    for c in ${CLIPS:-4k 2.7k 1080p60 hevc10-4k30 hevc-4k60}; do
        case $c in
            4k) make_clip 4k30.mp4 3840x2160 30; clips="$clips $dir/4k30.mp4" ;;
            2.7k) make_clip 2.7k30.mp4 2704x1520 30; clips="$clips $dir/2.7k30.mp4" ;;
            1080p60) make_clip 1080p60.mp4 1920x1080 60; clips="$clips $dir/1080p60.mp4" ;;
            hevc10-4k30) make_card_clip hevc10-4k30.mov hevc10 3840x2160 30; clips="$clips $dir/hevc10-4k30.mov" ;;
            hevc-4k60) make_card_clip hevc-4k60.mov hevc 3840x2160 60; clips="$clips $dir/hevc-4k60.mov" ;;
            *) echo "unknown clip $c" >&2; exit 2 ;;
        esac
    done
    echo "load before: $(uptime)"
    # No sound device for the playback runs (the clips have no sound anyway).
    SDL_AUDIODRIVER=dummy "$bench" compare "${ROUNDS:-3}" $clips
    echo
    echo "load after: $(uptime)"
    echo
fi
if [ "${parts#* churn }" != "$parts" ]; then
    [ -s "$dir/small.mp4" ] || ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=30 \
        -f lavfi -i sine=frequency=440 -t 2 -c:v libx264 -c:a aac "$dir/small.mp4"
    echo "opening and closing ${OPENS:-1000} files in a row (640x360 h264 + aac, dummy sound device):"
    SDL_AUDIODRIVER=dummy "$bench" churn "$dir/small.mp4" "${OPENS:-1000}"
fi
if [ "${parts#* window }" != "$parts" ]; then
    window_bench=$build/bin/bench_video_window
    [ -x "$window_bench" ] || { echo "build bench_video_window first: $window_bench" >&2; exit 2; }
    make_clip 4k30.mp4 3840x2160 30
    echo
    echo "load before: $(uptime)"
    SDL_AUDIODRIVER=dummy "$window_bench" compare "${ROUNDS:-3}" "$dir/4k30.mp4" "$bench"
    echo "load after: $(uptime)"
fi
