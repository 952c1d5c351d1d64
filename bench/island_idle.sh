#!/bin/sh
# The island's idle cost beside the search window, on a private Xvfb with openbox and
# xcompmgr, in % of one core from the scheduler's own accounting of every thread.
#
#   visible (default): the capsule collapsed for the first half of SECS (default 60), then
#     the panel open for the second half, beside the idle, visible search window of the
#     same run; and the resident memory of both at the half.
#   parked: a full-screen window over the capsule's monitor parks the island, and the
#     search window is parked (hidden) too; both are measured over SECS.
#
# Measuring starts once the island has settled: the start-up font bake (tens of seconds on
# a loaded machine) is over when a 2 s stretch costs it under 3 % of a core (at most
# SETTLE seconds, default 120). Not part of the test run.
#
#   bench/island_idle.sh [build-folder] [visible|parked]
#       (a Release build with doz-dozada, doz-search, doz-search-window and
#        dozada_search_snapshot)
set -eu

BUILD=${1:-build/release}
MODE=${2:-visible}
ISLAND="$BUILD/bin/doz-dozada"
SEARCH="$BUILD/bin/doz-search"
SNAPSHOT="$BUILD/bin/dozada_search_snapshot"
SECS=${SECS:-60}
SETTLE=${SETTLE:-120}
HALF=$((SECS / 2))
case "$MODE" in visible | parked) ;; *) echo "mode: visible or parked" >&2; exit 1 ;; esac
[ -x "$ISLAND" ] && [ -x "$SEARCH" ] && [ -x "$SNAPSHOT" ] ||
    { echo "build doz-dozada, doz-search and dozada_search_snapshot in $BUILD first" >&2; exit 1; }

here=$(cd "$(dirname "$0")/.." && pwd)
no_dock=1
. "$here/bench/private_display.sh"
. "$here/bench/island_session.sh"
residency=release
[ "$MODE" = parked ] && residency=resident
# To be parked, the search window must stay resident when hidden.
seed_island "$residency" "${API_PORT:-19841}"

xdotool mousemove 300 500
"$SEARCH" >"$tmp/search.log" 2>&1 &
search=$!
pids="$search $pids"
"$ISLAND" >"$tmp/island.log" 2>&1 &
island=$!
pids="$island $pids"
waitfor 400 sh -c 'xdotool search --onlyvisible --name "^zudor$"'
waitfor 400 sh -c 'xdotool search --onlyvisible --name "文件检索"'

window=$(search_window_of "$search")

rss_kb() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status"; }
pct() { awk -v t="$1" -v s="$2" 'BEGIN { printf "%.3f", 100 * t / (s * 1e9) }'; }

# Both programs' figures over $1 seconds, into $tmp/island.cpu and $tmp/window.cpu.
measure() {
    snapshot "$island" >"$tmp/i.0"; snapshot "$window" >"$tmp/w.0"
    sleep "$1"
    snapshot "$island" >"$tmp/i.1"; snapshot "$window" >"$tmp/w.1"
    pct "$(grown "$tmp/i.0" "$tmp/i.1")" "$1" >"$tmp/island.cpu"
    pct "$(grown "$tmp/w.0" "$tmp/w.1")" "$1" >"$tmp/window.cpu"
}

if [ "$MODE" = parked ]; then
    park_search_window || echo "the search window is still shown" >&2
    xmessage -title cover -geometry 300x200+200+300 cover >"$tmp/xmessage.log" 2>&1 &
    pids="$! $pids"
    waitfor 400 sh -c 'xdotool search --onlyvisible --name "^cover$"'
    cover=$(xdotool search --onlyvisible --name "^cover$" | head -1)
    xdotool windowactivate --sync "$cover" >/dev/null 2>&1 || true
    wmctrl -i -r "$cover" -b add,fullscreen
    waitfor 400 sh -c '! xdotool search --onlyvisible --name "^zudor$"'
    settle "$island"
    measure "$SECS"
    echo "load: $(cut -d' ' -f1-3 /proc/loadavg) (island $island, search window $window)"
    echo "island parked:  $(cat "$tmp/island.cpu") % of a core (search window parked: $(cat "$tmp/window.cpu") %)"
    exit 0
fi

settle "$island"
measure "$HALF"
collapsed=$(cat "$tmp/island.cpu"); beside=$(cat "$tmp/window.cpu")
island_rss=$(rss_kb "$island"); search_rss=$(rss_kb "$window")

# A second start opens the panel of the running island.
"$ISLAND" >/dev/null 2>&1
sleep 1
panel=$(xdotool search --name "^zudor$" getwindowgeometry | awk '$1 == "Geometry:" { print $2 }')
measure $((SECS - HALF - 1))

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) (island $island, search window $window)"
echo "island collapsed: $collapsed % of a core (search window: $beside %)"
echo "island expanded:  $(cat "$tmp/island.cpu") % of a core (window $panel; search window: $(cat "$tmp/window.cpu") %)"
echo "rss after settling + ${HALF} s: island ${island_rss} KiB, search window ${search_rss} KiB, ratio $(awk -v a="$island_rss" -v b="$search_rss" 'BEGIN { printf "%.2f", a / b }')"
