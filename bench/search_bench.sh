#!/bin/sh
# Index and headless-query figures against fdfind and plocate on the same generated
# trees (100,000 and 1,000,000 paths; the queries on the larger ones), each size in two
# shapes: flat (folders of 100 files) and deep (shaped like a home folder: a tenth as many
# folders, most holding a few files, paths of about 11 components). Not part of the
# test run. RUNS (default 11) is the number of interleaved runs per query; SIZES picks the
# trees, SHAPES the shapes (default "flat deep").
#
#   bench/search_bench.sh [build-folder]     (a Release build with search_bench and doz-search)
set -eu

BUILD=${1:-build/release}
BENCH="$BUILD/bin/search_bench"
PROG="$BUILD/bin/doz-search"
WORK=${BENCH_DIR:-/tmp/doz-search-bench}
RUNS=${RUNS:-11}
[ -x "$BENCH" ] && [ -x "$PROG" ] || { echo "build search_bench and doz-search in $BUILD first" >&2; exit 1; }
command -v fdfind >/dev/null && command -v plocate >/dev/null || { echo "needs fd-find and plocate (scripts/setup)" >&2; exit 1; }

now_ms() { date +%s%3N; }
# Median wall time in ms of RUNS runs of a command.
median_ms() {
    i=0; : > "$WORK/times"
    while [ $i -lt "$RUNS" ]; do
        t0=$(now_ms); "$@" >/dev/null 2>&1 || true; t1=$(now_ms)
        echo $((t1 - t0)) >> "$WORK/times"; i=$((i + 1))
    done
    sort -n "$WORK/times" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b <= 0) b = 1; printf "%.2f", a / b }'; }
field() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }

for N in ${SIZES:-100000 1000000}; do
for SHAPE in ${SHAPES:-flat deep}; do
    case $SHAPE in
        flat) ROOT="$WORK/tree-$N"; GEN=gen ;;
        deep) ROOT="$WORK/deep-$N"; GEN=gen-deep ;;
        *) echo "unknown shape $SHAPE" >&2; exit 2 ;;
    esac
    DATA="$WORK/data-$SHAPE-$N"
    mkdir -p "$WORK"
    [ -d "$ROOT" ] || "$BENCH" "$GEN" "$ROOT" "$N" >/dev/null
    rm -rf "$DATA"; mkdir -p "$DATA/doz"
    printf '[scope]\ncustom_roots = ["%s"]\n' "$ROOT" > "$DATA/doz/search.toml"
    export LOCALAPPDATA="$DATA"

    fdfind -u . "$ROOT" >/dev/null   # warm the cache for both walkers
    FD=$(RUNS=3 median_ms fdfind -u . "$ROOT")
    RUNS=3 "$BENCH" build "$ROOT" 3 > "$WORK/build.txt"
    "$BENCH" read 3 > "$WORK/read.txt"
    BUILD_MS=$(field build_ms "$WORK/build.txt")
    ENTRIES=$(field entries "$WORK/build.txt")

    updatedb -l 0 -U "$ROOT" -o "$WORK/plocate-$SHAPE-$N.db"

    echo "== $N paths, $SHAPE ($ENTRIES entries)"
    echo "build: ${BUILD_MS} ms, fdfind -u: ${FD} ms, ratio $(ratio "$BUILD_MS" "$FD")"
    # The build as a whole process against fdfind, the two run in turn.
    "$BENCH" index-race "$RUNS" "$ROOT"
    # The same with the snapshot written, as the window does once the index is ready.
    "$BENCH" index-race "$RUNS" "$ROOT" snapshot
    echo "snapshot: write $(field snapshot_write_ms "$WORK/build.txt") ms, read $(field snapshot_read_ms "$WORK/read.txt") ms, $(field snapshot_bytes "$WORK/build.txt") bytes"
    echo "memory: index $(field index_bytes_per_entry "$WORK/build.txt") B/entry, loaded snapshot peak $(field loaded_peak_rss_per_entry "$WORK/read.txt") B/entry, build peak $(field build_peak_rss_per_entry "$WORK/build.txt") B/entry"
    [ "$N" = 1000000 ] || continue
    "$BENCH" startup "$RUNS" "$PROG"
    # Headless queries against plocate, whole processes run in turn, medians of RUNS.
    # Each pair: our query, then plocate's patterns for the same files (plocate matches
    # whole paths, so a name wildcard gets a leading "*/").
    "$BENCH" race "$RUNS" "$PROG" "$WORK/plocate-$SHAPE-$N.db" \
        "report" "report" \
        "report_4242" "report_4242" \
        "data" "data" \
        "notes 77" "notes 77" \
        "*.txt" "*.txt" \
        "summary_9?9*" "*/summary_9?9*" \
        "报告" "报告" \
        "zz_no_match" "zz_no_match"
done
done
