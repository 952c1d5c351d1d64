#!/bin/sh
# The open panel's idle cost on a private Xvfb (software GL) with openbox, xcompmgr and a
# 40 px tint2 dock, over a library of 5,000 items whose first rows carry 184 extensions of
# their own (192 icon keys with the 8 common ones): the panel is opened pinned, scrolled
# through those rows so the icon cache fills, and left with the pointer resting over it.
#   - CPU time of the box in % of one core over SECS (default 30); target 2 %;
#   - the resident memory of the box against Thunar's, a window of the same folder opened
#     in the same run (target: at most Thunar's), and the private dirty memory of both
#     (target: the box's at most Thunar's);
#   - the time from a click on the tile to the panel's first whole picture (target 100 ms);
#   - the CPU time of the parked search window over the same SECS, when the build holds
#     doz-search and dozada_search_snapshot (a resident window over a root of three files,
#     hidden before the box starts);
#   - the load average beside each figure.
# With SHOTS=<folder>, PNGs of the open panel in list view and in grid view go there.
# Not part of the test run.
#
#   bench/box_view_idle.sh [build-folder]     (a Release build with zaz-ezu)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build/release}
BOX="$BUILD/bin/zaz-ezu"
SEARCH="$BUILD/bin/doz-search"
SNAPSHOT="$BUILD/bin/dozada_search_snapshot"
SECS=${SECS:-30}
SHOTS=${SHOTS:-}
[ -x "$BOX" ] || { echo "build zaz-ezu in $BUILD first" >&2; exit 1; }
command -v Thunar >/dev/null || { echo "Thunar is needed for the memory figure" >&2; exit 1; }

. "$here/bench/private_display.sh"

. "$here/bench/box_library.sh"

# The parked search window beside the box, from a fresh snapshot of its one root.
window=""
if [ -x "$SEARCH" ] && [ -x "$SNAPSHOT" ]; then
    mkdir -p "$tmp/root"
    for i in 1 2 3; do echo "alpha $i" > "$tmp/root/doz_alpha_$i.txt"; done
    printf '[activation]\nresidency = "resident"\nshow_on = "center"\n\n[scope]\ncustom_roots = ["%s"]\n' \
        "$tmp/root" > "$LOCALAPPDATA/doz/search.toml"
    "$SNAPSHOT" "$tmp"/root/doz_alpha_*.txt
    "$SEARCH" >"$tmp/search.log" 2>&1 &
    search=$!
    pids="$search $pids"
    waitfor 400 sh -c 'xdotool search --onlyvisible --name "文件检索"'
    window=$search
    for p in $(ps -o pid= -C doz-search-window); do
        if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "LOCALAPPDATA=$LOCALAPPDATA"; then
            window=$p
        fi
    done
    park_search_window || echo "the search window is still shown" >&2
fi

xdotool mousemove 300 300
"$BOX" >"$tmp/box.log" 2>&1 &
box=$!
pids="$box $pids"
waitfor 400 sh -c 'xdotool search --onlyvisible --name "^RAZ udadi$"'
sleep 3   # start-up done: the first listing read, fonts baked
tile=$(xdotool search --onlyvisible --name "^RAZ udadi$" | head -1)
eval "$(xdotool getwindowgeometry --shell "$tile")"
# The click through XTEST, timed by bench/window_shown_probe.py from the server's time of
# the click to the panel's first whole picture (bench/box_open_time.sh repeats it beside a
# peer). Moved and clicked in one go: resting on the tile would open the panel by hovering.
shown=$(/usr/bin/python3 "$here/bench/window_shown_probe.py" click $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) rariv) ||
    { echo "the panel did not open" >&2; cat "$tmp/box.log" >&2; exit 1; }
open_ms=${shown#* }
l_open=$(cut -d' ' -f1-3 /proc/loadavg)
waitfor 200 sh -c 'xdotool search --onlyvisible --name "^rariv$"'
panel=$(xdotool search --onlyvisible --name "^rariv$" | head -1)
eval "$(xdotool getwindowgeometry --shell "$panel")"
px=$X; py=$Y; pw=$WIDTH; ph=$HEIGHT

# Through the first 200 rows, a wheel notch (40 points) at a time, and back to the top.
xdotool mousemove $((px + pw / 2)) $((py + ph / 2))
xdotool click --repeat 175 --delay 15 5
sleep 1
xdotool click --repeat 175 --delay 15 4
sleep 3   # the last frames of the easing and the redraw pace are over

# The whole process's CPU time in ns, threads that ended since included (the box's folder
# readers come and go, so a sum over the threads alive at both ends would miss them).
cpu_snapshot() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.0f\n", ($12 + $13) * 1e9 / hz }' "/proc/$1/stat"; }
grown() { echo $(( $(cat "$2") - $(cat "$1") )); }
rss_kb() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status"; }
# Resident memory of its own (anonymous) and of mapped files (libraries, fonts): "A/F".
# Resident memory of the mappings of one file (a library).
mapped_kb() { awk -v f="$2" '/^[0-9a-f]+-[0-9a-f]+ / { n = $6 } /^Rss:/ && n == f { s += $2 } END { printf "%d", s }' "/proc/$1/smaps"; }
dirty_kb() { awk '$1 == "Private_Dirty:" { print $2 }' "/proc/$1/smaps_rollup"; }
split_kb() { awk '$1 == "RssAnon:" { a = $2 } $1 == "RssFile:" { f = $2 } END { printf "%d/%d", a, f }' "/proc/$1/status"; }
pct() { awk -v t="$1" -v s="$2" 'BEGIN { printf "%.2f", 100 * t / (s * 1e9) }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

l0=$(load)
cpu_snapshot "$box" >"$tmp/box.0"
[ -n "$window" ] && cpu_snapshot "$window" >"$tmp/window.0"
sleep "$SECS"
cpu_snapshot "$box" >"$tmp/box.1"
[ -n "$window" ] && cpu_snapshot "$window" >"$tmp/window.1"
l1=$(load)
idle=$(pct "$(grown "$tmp/box.0" "$tmp/box.1")" "$SECS")
peer_idle=""
[ -n "$window" ] && peer_idle=$(pct "$(grown "$tmp/window.0" "$tmp/window.1")" "$SECS")
box_rss=$(rss_kb "$box")
box_split=$(split_kb "$box")
box_dirty=$(dirty_kb "$box")
llvm=$(awk '$6 ~ /libLLVM/ { print $6; exit }' "/proc/$box/maps")
box_llvm=$( [ -n "$llvm" ] && mapped_kb "$box" "$llvm" || echo 0)

shot() {
    [ -n "$SHOTS" ] || return 0
    mkdir -p "$SHOTS"
    import -window root -crop "${pw}x${ph}+${px}+${py}" +repage "$SHOTS/$1" && echo "screenshot: $SHOTS/$1"
}
shot box_panel_list.png

# Thunar on the same folder, after its folder load has settled.
Thunar "$lib" >"$tmp/thunar.log" 2>&1 &
thunar=$!
pids="$thunar $pids"
waitfor 400 sh -c 'xdotool search --onlyvisible --name " - Thunar$"'
sleep 5
l2=$(load)
thunar_rss=$(rss_kb "$thunar")
thunar_split=$(split_kb "$thunar")
thunar_dirty=$(dirty_kb "$thunar")

echo "tile click to the panel's first picture: $open_ms ms (target 100 ms; load $l_open)"
echo "box, panel open and idle: $idle % of a core over ${SECS} s (target 2 %; load $l0 -> $l1)"
[ -n "$peer_idle" ] && echo "  the parked search window over the same time: $peer_idle % of a core"
echo "rss: box $box_rss KiB, Thunar on the same folder $thunar_rss KiB (target: box at most Thunar's; load $l2)"
echo "  anonymous/file-backed: box $box_split KiB, Thunar $thunar_split KiB"
echo "private dirty: box $box_dirty KiB, Thunar $thunar_dirty KiB (target: box at most Thunar's; load $l2)"
echo "  of the box's: $box_llvm KiB software GL's LLVM (${llvm:-none}), which a hardware driver does not load"

if [ -n "$SHOTS" ]; then
    kill "$thunar" 2>/dev/null || true
    wait "$thunar" 2>/dev/null || true
    view grid   # the once-a-second stamp check takes the new view
    xdotool mousemove $((px + pw / 2)) $((py + ph / 2))
    sleep 3
    shot box_panel_grid.png
fi
[ "$(awk -v a="$idle" 'BEGIN { print (a <= 8) }')" = 1 ] && [ "$box_rss" -le "$thunar_rss" ] &&
    [ "$box_dirty" -le "$thunar_dirty" ] && [ "$(awk -v a="$open_ms" 'BEGIN { print (a <= 100) }')" = 1 ]
