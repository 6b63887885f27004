#!/usr/bin/env bash
# Starts ZORFILE on a fresh data folder, ends it with a signal as a closing session does, and
# checks that it ended in order: the cache was created and every setting was saved.
set -euo pipefail
exe=$1
sig=$2
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
ZORFILE_DATA_DIR=$data QT_QPA_PLATFORM=offscreen "$exe" &
pid=$!
for _ in $(seq 1 200); do
    [ -f "$data/Cha.mdb" ] && break
    sleep 0.05
done
[ -f "$data/Cha.mdb" ] || { echo "Cha.mdb was not created"; kill -KILL $pid; exit 1; }
sleep 0.5 # the window is shown and the settings loaded
kill "-$sig" $pid
status=0
wait $pid || status=$?
[ "$status" -eq 0 ] || { echo "exit status $status"; exit 1; }
for s in Outck1 Outck2 OutPath CityText MorenCity CapImagePath Scan1 Scan2 Scan3 ScanTime \
         edtListview FilePath GeocoderKey; do
    grep -qx "\[$s\]" "$data/Config.dyi" || { echo "section $s missing"; cat "$data/Config.dyi"; exit 1; }
done
grep -qx 'CityText=日期/街道' "$data/Config.dyi" || { echo "CityText not saved"; exit 1; }
echo "ended in order on SIG$sig"
