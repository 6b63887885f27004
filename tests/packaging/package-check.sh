#!/usr/bin/env bash
# Builds the Debian package from the built tree and checks its contents and dependencies.
# Exits 77 (skipped) when this machine lacks Debian's packaging tools.
#   package-check.sh <build dir> <expected file list>
set -euo pipefail
build=$1 expected=$2
for tool in dpkg-deb dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (apt install dpkg-dev file)"; exit 77; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
deb=$(ls "$out"/zorfile_*.deb)

# The package holds the installed tree (folders aside).
diff -u "$expected" <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' \
  | LC_ALL=C sort)

info=$(dpkg-deb -I "$deb")
echo "$info"
grep -q '^ Package: zorfile$' <<<"$info"
grep -q '^ Section: graphics$' <<<"$info"
depends=$(grep '^ Depends:' <<<"$info")
# Computed from the programs' libraries, plus the plugins no linker records.
for lib in libqt6widgets6 libqt6sql6 libexiv2-27 libcurl4 libavcodec59 libsdl2-2.0-0 \
  libqt6sql6-sqlite qt6-qpa-plugins fonts-liberation; do
  grep -q "$lib" <<<"$depends" || { echo "Depends lacks $lib"; exit 1; }
done
echo "package checked: $(basename "$deb")"
