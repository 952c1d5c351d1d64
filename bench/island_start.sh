#!/bin/sh
# The island's start and memory on a private Xvfb (software GL) with openbox and xcompmgr,
# beside the search window started the same way in the same run:
#   - seconds from the start to the first mapped window ("zudor", and "文件检索" for
#     the search window), polled every 50 ms;
#   - peak and steady resident memory (VmHWM, VmRSS) once the island has settled, and the
#     private dirty memory, with the part in libLLVM (the software GL's compiler) apart;
#   - with LIMIT_KB set (e.g. 2097152), the island runs under `ulimit -v LIMIT_KB`.
# The load average is printed beside the figures. Not part of the test run.
#
#   bench/island_start.sh [build-folder]
#       (a Release build with doz-dozada, doz-search, doz-search-window and
#        dozada_search_snapshot)
set -eu

BUILD=${1:-build/release}
ISLAND="$BUILD/bin/doz-dozada"
SEARCH="$BUILD/bin/doz-search"
SNAPSHOT="$BUILD/bin/dozada_search_snapshot"
SETTLE=${SETTLE:-120}
LIMIT_KB=${LIMIT_KB:-}
[ -x "$ISLAND" ] && [ -x "$SEARCH" ] && [ -x "$SNAPSHOT" ] ||
    { echo "build doz-dozada, doz-search and dozada_search_snapshot in $BUILD first" >&2; exit 1; }

here=$(cd "$(dirname "$0")/.." && pwd)
no_dock=1
. "$here/bench/private_display.sh"
. "$here/bench/island_session.sh"
export LIBGL_ALWAYS_SOFTWARE=1
seed_island release "${API_PORT:-19843}"

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
# Waits (20 s at most) for a visible window of that title: the seconds since $2.
mapped_after() {
    for _ in $(seq 1 400); do
        xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 && { since "$2"; return 0; }
        sleep 0.05
    done
    echo "never"
}
status_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
dirty_kb() { awk '/^Private_Dirty:/ { s += $2 } END { print s }' "/proc/$1/smaps"; }
llvm_dirty_kb() { awk '/^[0-9a-f]+-[0-9a-f]+ / { n = $6 } /^Private_Dirty:/ && n ~ /libLLVM/ { s += $2 } END { printf "%d", s }' "/proc/$1/smaps"; }
xdotool mousemove 300 500
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
t0=$(now)
if [ -n "$LIMIT_KB" ]; then
    sh -c "ulimit -v $LIMIT_KB && exec \"$ISLAND\"" >"$tmp/island.log" 2>&1 &
else
    "$ISLAND" >"$tmp/island.log" 2>&1 &
fi
island=$!
pids="$island $pids"
island_map=$(mapped_after '^zudor$' "$t0")

t0=$(now)
"$SEARCH" >"$tmp/search.log" 2>&1 &
search=$!
pids="$search $pids"
search_map=$(mapped_after "文件检索" "$t0")
window=$(search_window_of "$search")

settle "$island"
sleep 5
kill -0 "$island" 2>/dev/null || { echo "the island died:" >&2; cat "$tmp/island.log" >&2; exit 1; }
echo "load: $load_before at the start, $(cut -d' ' -f1-3 /proc/loadavg) now${LIMIT_KB:+; island under ulimit -v $LIMIT_KB}"
echo "first map: island ${island_map} s (search window ${search_map} s)"
for who in island window; do
    eval pid=\$$who
    echo "$who: peak rss $(status_kb "$pid" VmHWM) KiB, steady rss $(status_kb "$pid" VmRSS) KiB, private dirty $(dirty_kb "$pid") KiB (of which libLLVM $(llvm_dirty_kb "$pid") KiB)"
done
grep -i "font" "$tmp/lad/doz/dozada.log" 2>/dev/null || true
