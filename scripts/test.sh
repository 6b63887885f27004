#!/usr/bin/env bash
# Installs what is missing, builds ZORFILE with its tests and runs the suite headless. Our code
# is built with warnings as errors.
#   bash scripts/test.sh              the whole suite (build-tests/)
#   bash scripts/test.sh --sanitize   the whole suite under AddressSanitizer, UndefinedBehavior-
#                                     Sanitizer and LeakSanitizer (build-asan/)
#   bash scripts/test.sh --tsan       the threaded modules (common_test: the worker slot;
#                                     catalogue_test: the scan's readers; export_test: the export
#                                     job) under ThreadSanitizer (build-tsan/)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
mode=${1:-}
dir=build-tests; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_WERROR=ON); targets=(); select=()
case "$mode" in
  "") ;;
  --sanitize)
    dir=build-asan; flags+=(-DZOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    # This compiler's leak checker misreads glibc 2.36's dynamic TLS (it crashes at exit once a
    # plugin with TLS is loaded); without its tracking, those blocks count as ordinary heap.
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    # Qt's and fontconfig's own one-time allocations are not ours to report.
    export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 ;;
  --tsan)
    dir=build-tsan; flags+=(-DZOR_TSAN=ON -DZOR_BUILD_BENCH=OFF)
    targets=(--target common_test catalogue_test export_test zor_test_start_probe
             zor_test_start_target)
    select=(-R '^(common|catalogue|export)_test\.')
    # Only reports about Qt's, GLib's and glibc's own insides are suppressed (see the file).
    export TSAN_OPTIONS=suppressions=$PWD/scripts/tsan.supp:second_deadlock_stack=1 ;;
  *) echo "usage: $0 [--sanitize | --tsan]" >&2; exit 2 ;;
esac
# The installed-program test plays the administrator in a folder of the build tree.
flags+=(-DZOR_SYSCONF_DIR="$PWD/$dir/sysconf")
# A compiler cache, when the machine has one, makes rebuilds of a second tree cheap.
command -v ccache >/dev/null && flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
export XDG_RUNTIME_DIR="$(mktemp -d)"
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" "${select[@]}"
