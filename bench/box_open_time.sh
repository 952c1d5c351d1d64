#!/bin/sh
# The time from a click on the tile to the panel on screen, over the idle script's library
# of 5,000 items, on a private Xvfb (software GL) with openbox, xcompmgr and the 40 px
# tint2 dock. bench/window_shown_probe.py sends the click through XTEST and reads, from the
# server's time of the click, when the panel's window is viewable (it and openbox's frame
# mapped) and when its first whole picture lands in it (its first XDamage report after the
# map that covers the window);
# no process is started and no window is looked for while the clock runs.
# The peer, in the same rounds: Ctrl+N in a Thunar window on the same folder, to its new
# window viewable and first drawn. With a second build (e.g. one of main), its box is
# timed in every round too. Each round starts each box afresh, lets it settle and opens
# its panel CLICKS times (default 3), each open followed by a Thunar one; ROUNDS (default
# 4) rounds. Medians of every open, of the first after each start and of the later ones,
# with the 1-minute load; target 100 ms to the picture.
# Not part of the test run.
#
#   bench/box_open_time.sh [build-folder [second-build-folder]]
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
BUILDS="${1:-build/release} ${2:-}"
ROUNDS=${ROUNDS:-4}
CLICKS=${CLICKS:-3}
PROBE="/usr/bin/python3 $here/bench/window_shown_probe.py"
for b in $BUILDS; do
    [ -x "$b/bin/zaz-ezu" ] || { echo "build zaz-ezu in $b first" >&2; exit 1; }
done
command -v Thunar >/dev/null || { echo "Thunar is the peer" >&2; exit 1; }

. "$here/bench/private_display.sh"

. "$here/bench/box_library.sh"

Thunar "$lib" >"$tmp/thunar.log" 2>&1 &
pids="$! $pids"
waitfor 400 sh -c 'xdotool search --onlyvisible --name " - Thunar$"'
thunar_win=$(xdotool search --onlyvisible --name " - Thunar$" | head -1)
sleep 3   # its folder loaded

load() { cut -d' ' -f1 /proc/loadavg; }
panel_shown() { xdotool search --onlyvisible --name "^rariv$" >/dev/null 2>&1; }
thunar_count() { xdotool search --onlyvisible --name " - Thunar$" 2>/dev/null | wc -l; }
# One Thunar open: Ctrl+N in the first window, then its new window closed again.
thunar_open() {
    xdotool windowactivate --sync "$thunar_win" >/dev/null 2>&1 || true
    r=$($PROBE key ctrl+n) || { echo "Thunar opened no window" >&2; return 1; }
    echo "$r $(load)" >>"$tmp/thunar.times"
    waitfor 200 sh -c '[ "$(xdotool search --onlyvisible --name " - Thunar$" | wc -l)" -ge 2 ]'
    xdotool key ctrl+w
    waitfor 200 sh -c '[ "$(xdotool search --onlyvisible --name " - Thunar$" | wc -l)" -le 1 ]'
}

n=0
for round in $(seq 1 "$ROUNDS"); do
    for b in $BUILDS; do
        n=$((n + 1))
        tag=$(echo "$b" | tr '/' '_')
        xdotool mousemove 300 300
        "$b/bin/zaz-ezu" >"$tmp/box.log" 2>&1 &
        box=$!
        waitfor 400 sh -c 'xdotool search --onlyvisible --name "^RAZ udadi$"'
        settle "$box"
        tile=$(xdotool search --onlyvisible --name "^RAZ udadi$" | head -1)
        eval "$(xdotool getwindowgeometry --shell "$tile")"
        cx=$((X + WIDTH / 2)) cy=$((Y + HEIGHT / 2))
        for k in $(seq 1 "$CLICKS"); do
            sleep 1   # the box back at its resting pace
            r=$($PROBE click "$cx" "$cy" rariv) || { echo "the panel did not open" >&2; exit 1; }
            echo "$r $(load)" >>"$tmp/$tag.times"
            [ "$k" = 1 ] && echo "$r" >>"$tmp/$tag.first" || echo "$r" >>"$tmp/$tag.later"
            sleep 0.5
            xdotool mousemove "$cx" "$cy" click 1   # closes it
            xdotool mousemove 300 300
            waitfor 200 sh -c '! xdotool search --onlyvisible --name "^rariv$"'
            thunar_open
        done
        kill "$box"
        wait "$box" 2>/dev/null || true
    done
done

# median of column $2 of file $1
median() { sort -n -k"$2" "$1" | awk -v k="$2" '{ v[NR] = $k } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
loads() { awk '{ print $3 }' "$1" | sort -n | awk '{ v[NR] = $1 } END { printf "%s-%s", v[1], v[NR] }'; }
peer=$(median "$tmp/thunar.times" 2)
echo "click (key) to window: viewable / first picture, medians of each open, ms; $ROUNDS rounds of $CLICKS, interleaved"
for b in $BUILDS; do
    f="$tmp/$(echo "$b" | tr '/' '_').times"
    v=$(median "$f" 1) p=$(median "$f" 2)
    echo "  box $b: $v / $p ms (ratio to Thunar $(awk -v a="$p" -v b="$peer" 'BEGIN { printf "%.2f", a / b }'); $(wc -l <"$f") opens; load $(loads "$f"))"
    echo "    first open of each start: $(median "${f%.times}.first" 2) ms; the later ones: $(median "${f%.times}.later" 2) ms"
    echo "    each open (viewable/picture): $(awk '{ printf "%s/%s ", $1, $2 }' "$f")"
done
echo "  Thunar, Ctrl+N on the same folder: $(median "$tmp/thunar.times" 1) / $peer ms ($(wc -l <"$tmp/thunar.times") opens; load $(loads "$tmp/thunar.times"))"
echo "    each open: $(awk '{ printf "%s/%s ", $1, $2 }' "$tmp/thunar.times")"
[ "$(awk -v a="$(median "$tmp/$(echo "${1:-build/release}" | tr '/' '_').times" 2)" 'BEGIN { print (a <= 100) }')" = 1 ]
