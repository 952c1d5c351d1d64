#!/bin/sh
# Builds and runs the box's item operation benchmark (Release).
# Usage: bench/box_ops_bench.sh [items [rounds [collect|across|delete|putback|save ...]]]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$here/build/release}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOZ_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target box_ops_bench
command -v gio >/dev/null || { echo "gio (Debian package libglib2.0-bin) is needed"; exit 1; }
"$build/bin/box_ops_bench" "$@"
