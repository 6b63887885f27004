#!/usr/bin/env bash
# Installs the built tree into a temporary root and checks what a desktop expects of it: the
# files in their places, a valid menu entry and AppStream file, a working link on the PATH.
#   install-check.sh <build dir> <expected file list>
set -euo pipefail
build=$1 expected=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null

# Every file and link, nothing more (a stray static library or test would show here).
diff -u "$expected" <(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)

[ -x "$root/usr/lib/zorfile/ZORFILE" ] && [ -x "$root/usr/lib/zorfile/Update" ]
[ "$(readlink "$root/usr/bin/zorfile")" = ../lib/zorfile/ZORFILE ]

desktop-file-validate "$root/usr/share/applications/org.zorfile.zorfile.desktop"
appstreamcli validate --no-net --pedantic --explain \
  "$root/usr/share/metainfo/org.zorfile.zorfile.metainfo.xml"
gzip -t "$root/usr/share/man/man1/zorfile.1.gz"

# The version block of the installed files, through the link as a user types it. No display
# is needed for either answer.
version=$(grep -m1 -o 'release version="[^"]*"' \
  "$root/usr/share/metainfo/org.zorfile.zorfile.metainfo.xml" | cut -d'"' -f2)
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
[ "$("$root/usr/bin/zorfile" --version)" = "ZORFILE $version" ]
[ "$("$root/usr/lib/zorfile/Update" --version)" = "Update $version" ]
"$root/usr/bin/zorfile" --help | grep -q -- '--version'
"$root/usr/lib/zorfile/Update" --help | grep -q -- '--version'
echo "installed tree checked"
