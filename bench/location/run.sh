#!/bin/sh
# Runs bench_location: the location pass over 10,000 rows in 50 map cells with a fresh cache
# file, then over 20,000 rows of the same cells all cached, against a service on 127.0.0.1; then
# 10,000 rows against a service that never answers (SILENT_LIMIT_MS, default 500: the request's
# time limit) and against one that refuses with status 120 for its first LIMITED_MS (10000).
# Usage: run.sh [BUILD_DIR]. Needs the tests enabled (the service is the tests' HTTP server).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
bench=$build/bin/bench_location
[ -x "$bench" ] || { echo "build bench_location first: $bench" >&2; exit 2; }
exec "$bench"
