#!/bin/sh
# The island's idle cost beside the search window, on a private Xvfb with openbox and
# xcompmgr: CPU time in % of one core while the capsule is collapsed (the first half of
# SECS, default 60) and while the panel is open (the second half), and the resident memory
# at the half against the idle, visible search window (3-file index) of the same run. Not
# part of the test run.
#
#   bench/island_idle.sh [build-folder]     (a Release build with doz-dozada, doz-search and
#                                            island_search_snapshot)
set -eu

BUILD=${1:-build/release}
ISLAND="$BUILD/bin/doz-dozada"
SEARCH="$BUILD/bin/doz-search"
SNAPSHOT="$BUILD/bin/island_search_snapshot"
SECS=${SECS:-60}
HALF=$((SECS / 2))
[ -x "$ISLAND" ] && [ -x "$SEARCH" ] && [ -x "$SNAPSHOT" ] ||
    { echo "build doz-dozada, doz-search and island_search_snapshot in $BUILD first" >&2; exit 1; }

waitfor() { n=$1; shift; for _ in $(seq 1 "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done; echo "timeout: $*" >&2; return 1; }

tmp=$(mktemp -d)
pids=""
cleanup() { for p in $pids; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -rf "$tmp"; }
trap cleanup EXIT INT TERM

mkdir -p "$tmp/lad/doz" "$tmp/home" "$tmp/run" "$tmp/root"
chmod 700 "$tmp/run"
export LOCALAPPDATA="$tmp/lad" HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" NO_AT_BRIDGE=1
export XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
export PULSE_SERVER="unix:$tmp/run/no-sound"

Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
pids="$!"
waitfor 250 test -s "$tmp/display"
DISPLAY=:$(cat "$tmp/display"); export DISPLAY
openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
pids="$! $pids"
waitfor 250 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
xcompmgr >"$tmp/xcompmgr.log" 2>&1 &
pids="$! $pids"
dbus-daemon --session --nofork --address="unix:path=$tmp/run/bus" --print-address=3 3>"$tmp/bus.addr" >"$tmp/dbus.log" 2>&1 &
pids="$! $pids"
waitfor 100 test -s "$tmp/bus.addr"
DBUS_SESSION_BUS_ADDRESS=$(cat "$tmp/bus.addr"); export DBUS_SESSION_BUS_ADDRESS

# The search window starts from a fresh snapshot of three files, so it walks nothing.
for i in 1 2 3; do echo "alpha $i" > "$tmp/root/doz_alpha_$i.txt"; done
printf '[activation]\nresidency = "release"\nshow_on = "center"\n' > "$tmp/lad/doz/search.toml"
"$SNAPSHOT" "$tmp"/root/doz_alpha_*.txt
printf 'enabled = true\n\n[api]\nport = %s\n' "${API_PORT:-19841}" > "$tmp/lad/doz/dozada.toml"

"$SEARCH" >"$tmp/search.log" 2>&1 &
search=$!
pids="$search $pids"
"$ISLAND" >"$tmp/island.log" 2>&1 &
island=$!
pids="$island $pids"
waitfor 400 sh -c 'xdotool search --name "^zudor$"'
waitfor 400 sh -c 'xdotool search --name "文件检索"'
sleep 3   # start-up done: fonts baked, the first index pass over

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss_kb() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status"; }
hz=$(getconf CLK_TCK)
pct() { awk -v t="$1" -v s="$2" -v hz="$hz" 'BEGIN { printf "%.2f", 100 * t / (s * hz) }'; }

i0=$(ticks "$island"); s0=$(ticks "$search")
sleep "$HALF"
i1=$(ticks "$island"); s1=$(ticks "$search")
island_rss=$(rss_kb "$island"); search_rss=$(rss_kb "$search")

# A second start opens the panel of the running island.
"$ISLAND" >/dev/null 2>&1
sleep 1
i2=$(ticks "$island")
panel=$(xdotool search --name "^zudor$" getwindowgeometry | awk '$1 == "Geometry:" { print $2 }')
sleep $((SECS - HALF - 1))
i3=$(ticks "$island")

echo "island collapsed: $(pct $((i1 - i0)) "$HALF") % of a core (search window: $(pct $((s1 - s0)) "$HALF") %)"
echo "island expanded:  $(pct $((i3 - i2)) $((SECS - HALF - 1))) % of a core (window $panel)"
echo "rss at ${HALF} s: island ${island_rss} KiB, search window ${search_rss} KiB, ratio $(awk -v a="$island_rss" -v b="$search_rss" 'BEGIN { printf "%.2f", a / b }')"
