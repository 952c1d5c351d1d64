#!/bin/sh
# Builds and runs the content search and change watcher benchmark (Release).
# Usage: bench/content_watch_bench.sh [files] [burst]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$here/build/release}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOZ_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target search_content_watch_bench
command -v rg >/dev/null || { echo "rg (Debian package ripgrep) is needed"; exit 1; }
"$build/bin/search_content_watch_bench" "$@"
