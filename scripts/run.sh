#!/usr/bin/env bash
# Installs what is missing, builds ZORFILE and Update beside it, and starts ZORFILE (under a
# virtual display when there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --run
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZOR_BUILD_TESTS=OFF -DZOR_BUILD_BENCH=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target ZORFILE Update
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x900x24" build-release/bin/ZORFILE "$@"
fi
exec build-release/bin/ZORFILE "$@"
