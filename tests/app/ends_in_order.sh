#!/usr/bin/env bash
# Starts ZORFILE on a fresh data folder, ends it with a signal as a closing session does, and
# checks that it ended in order: the cache was created and every setting was saved.
# With a third argument "unwritable", Config.dyi is a folder: the program must still end at
# once (nobody is left to answer a message box) and say on its standard error that the
# settings were not written.
set -euo pipefail
exe=$1
sig=$2
mode=${3:-}
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
[ "$mode" = unwritable ] && mkdir "$data/Config.dyi"
ZORFILE_DATA_DIR=$data QT_QPA_PLATFORM=offscreen "$exe" 2>"$data/stderr" &
pid=$!
for _ in $(seq 1 200); do
    [ -f "$data/Cha.mdb" ] && break
    sleep 0.05
done
[ -f "$data/Cha.mdb" ] || { echo "Cha.mdb was not created"; kill -KILL $pid; exit 1; }
sleep 0.5 # the window is shown and the settings loaded
kill "-$sig" $pid
for _ in $(seq 1 200); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
done
if kill -0 $pid 2>/dev/null; then
    echo "still running 20 s after SIG$sig"; kill -KILL $pid; exit 1
fi
status=0
wait $pid || status=$?
[ "$status" -eq 0 ] || { echo "exit status $status"; cat "$data/stderr"; exit 1; }
if [ "$mode" = unwritable ]; then
    grep -q "设置文件无法写入: $data/Config.dyi" "$data/stderr" ||
        { echo "the unwritten settings were not reported"; cat "$data/stderr"; exit 1; }
    [ -d "$data/Config.dyi" ] || { echo "Config.dyi was replaced"; exit 1; }
    echo "ended at once on SIG$sig and reported the unwritten settings"
    exit 0
fi
for s in Outck1 Outck2 OutPath CityText MorenCity CapImagePath Scan1 Scan2 Scan3 ScanTime \
         edtListview FilePath GeocoderKey; do
    grep -qx "\[$s\]" "$data/Config.dyi" || { echo "section $s missing"; cat "$data/Config.dyi"; exit 1; }
done
grep -qx 'CityText=日期/街道' "$data/Config.dyi" || { echo "CityText not saved"; exit 1; }
echo "ended in order on SIG$sig"
