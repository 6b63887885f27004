#!/usr/bin/env bash
# Installs what is missing, builds ZORFILE with its tests and runs the whole suite headless.
#   bash scripts/test.sh              normal build (build-tests/)
#   bash scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
dir=build-tests; flags=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan; flags=(-DZOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # Qt's and fontconfig's own one-time allocations are not ours to report.
  export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
fi
# A compiler cache, when the machine has one, makes rebuilds of a second tree cheap.
command -v ccache >/dev/null && flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
export XDG_RUNTIME_DIR="$(mktemp -d)"
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
