#!/usr/bin/env bash
# Makes the README's screenshots (docs/screenshots/) again from a generated card, headless.
# Run it after the windows change.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
command -v ccache >/dev/null && flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-tests "${flags[@]}" >/dev/null
cmake --build build-tests -j"$(nproc)" --target zor_screenshots make-card
export XDG_RUNTIME_DIR="$(mktemp -d)"
build-tests/bin/zor_screenshots docs/screenshots
