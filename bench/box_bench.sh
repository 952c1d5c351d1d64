#!/bin/sh
# The box's idle cost with the panel closed, on a private Xvfb with openbox, xcompmgr and a
# 40 px tint2 dock, the slot written by the host script: CPU time in % of one core over
# SECS (default 30) for the whole box and for its tile keeper and taskbar follower threads,
# beside tint2's and a parked search window's figures of the same run, and the resident
# memory of the box and the search window. Not part of the test run.
#
#   bench/box_bench.sh [build-folder]     (a Release build with zaz-ezu and doz-search)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build/release}
BOX="$BUILD/bin/zaz-ezu"
SEARCH="$BUILD/bin/doz-search"
HOST="$here/zaz-ezu/tests/support/host.sh"
SECS=${SECS:-30}
[ -x "$BOX" ] && [ -x "$SEARCH" ] || { echo "build zaz-ezu and doz-search in $BUILD first" >&2; exit 1; }

. "$here/bench/private_display.sh"

for i in 1 2 3; do echo "alpha $i" > "$tmp/root/doz_alpha_$i.txt"; done
printf '[activation]\nresidency = "resident"\nshow_on = "center"\n\n[scope]\ncustom_roots = ["%s"]\n' \
    "$tmp/root" > "$tmp/lad/doz/search.toml"
"$HOST" slot 1200 1500 40

xdotool mousemove 300 300
"$SEARCH" >"$tmp/search.log" 2>&1 &
search=$!
pids="$search $pids"
"$BOX" >"$tmp/box.log" 2>&1 &
box=$!
pids="$box $pids"
waitfor 400 sh -c 'xdotool search --onlyvisible --name "^RAZ udadi$"'
waitfor 400 sh -c 'xdotool search --onlyvisible --name "文件检索"'
park_search_window || true
xdotool mousemove 300 300
sleep 3   # start-up done: fonts baked, the first passes over

# One thread's CPU time from the scheduler's own accounting (exact), in nanoseconds. A
# process's figure is its whole CPU time, threads that ended since included: an "all ns"
# line now, and the growth between two such snapshots.
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }
snapshot() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "all %.0f\n", ($12 + $13) * 1e9 / hz }' "/proc/$1/stat"; }
grown() { awk 'NR == FNR { a[$1] = $2; next } ($1 in a) { s += $2 - a[$1] } END { printf "%d\n", s }' "$1" "$2"; }
# The box's thread with kernel name $1.
thread_of() {
    for t in /proc/"$box"/task/*; do
        [ "$(cat "$t/comm")" = "$1" ] && echo "${t#/proc/}" && return
    done
    echo "$box"
}
rss_kb() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status"; }
pct() { awk -v t="$1" -v s="$2" 'BEGIN { printf "%.3f", 100 * t / (s * 1e9) }'; }

# The search program hands its window to a program of its own beside it: ours is the
# one whose environment names this run's data folder.
window=$search
for p in $(ps -o pid= -C doz-search-window); do
    if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "LOCALAPPDATA=$LOCALAPPDATA"; then
        window=$p
    fi
done
keeper=$(thread_of "tile keeper")
follower=$(thread_of "taskbar followe")

for p in box tint2 window; do eval "snapshot \"\$$p\"" >"$tmp/$p.0"; done
k0=$(cpu_ns "$keeper"); f0=$(cpu_ns "$follower")
sleep "$SECS"
for p in box tint2 window; do eval "snapshot \"\$$p\"" >"$tmp/$p.1"; done
k1=$(cpu_ns "$keeper"); f1=$(cpu_ns "$follower")
b=$(grown "$tmp/box.0" "$tmp/box.1"); t=$(grown "$tmp/tint2.0" "$tmp/tint2.1")
s=$(grown "$tmp/window.0" "$tmp/window.1")

tile=$(xdotool search --onlyvisible --name "^RAZ udadi$" getwindowgeometry | awk '$1 == "Position:" { print $2 }')
echo "box, panel closed:  $(pct "$b" "$SECS") % of a core (budget 0.5 %; tile at $tile)"
echo "  tile keeper:      $(pct $((k1 - k0)) "$SECS") %"
echo "  taskbar follower: $(pct $((f1 - f0)) "$SECS") %"
echo "tint2:              $(pct "$t" "$SECS") %"
echo "search, parked:     $(pct "$s" "$SECS") % (its window program)"
echo "rss: box $(rss_kb "$box") KiB, search window $(rss_kb "$window") KiB"
