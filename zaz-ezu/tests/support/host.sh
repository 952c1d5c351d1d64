#!/bin/sh
# Plays the box's host program in tests and manual runs: writes the slot file and the
# show signal the box reads, and reports what the box wrote back.
#
#   host.sh slot LEFT LIMIT BAR_H [DPI]   box_slot.txt (replaced in one step), reserved=1
#   host.sh show                          touches box_show (made anew, in one step)
#   host.sh state                         heartbeat age and content, no_reserve, box_ui.txt
#
# The data folder is found as the box finds it: $LOCALAPPDATA/doz, else $XDG_DATA_HOME/doz,
# else $HOME/.local/share/doz.
set -eu

if [ -n "${LOCALAPPDATA:-}" ]; then
    dir="$LOCALAPPDATA/doz"
elif [ -n "${XDG_DATA_HOME:-}" ]; then
    dir="$XDG_DATA_HOME/doz"
else
    dir="$HOME/.local/share/doz"
fi

usage() {
    echo "usage: host.sh slot LEFT LIMIT BAR_H [DPI] | show | state" >&2
    exit 2
}

[ $# -ge 1 ] || usage
cmd=$1
shift
case "$cmd" in
slot)
    [ $# -eq 3 ] || [ $# -eq 4 ] || usage
    mkdir -p "$dir"
    # Each write carries the next sequence number, as the host's do.
    n=1
    if [ -f "$dir/box_slot.txt" ]; then
        last=$(sed -n 's/^n=\([0-9][0-9]*\)$/\1/p' "$dir/box_slot.txt" | tail -n 1)
        [ -n "$last" ] && n=$((last + 1))
    fi
    tmp="$dir/box_slot.txt.host-tmp"
    {
        echo "n=$n"
        [ $# -eq 4 ] && echo "dpi=$4"
        echo "left=$1"
        echo "limit=$2"
        echo "bar_h=$3"
        echo "reserved=1"
    } >"$tmp"
    mv -f "$tmp" "$dir/box_slot.txt"
    ;;
show)
    [ $# -eq 0 ] || usage
    mkdir -p "$dir"
    # A file made and dated in two steps (as touch makes a new one) can be seen between
    # them on a busy machine, as two signals: this one appears whole, dated now.
    tmp="$dir/box_show.host-tmp"
    : >"$tmp"
    mv -f "$tmp" "$dir/box_show"
    ;;
state)
    [ $# -eq 0 ] || usage
    if [ -f "$dir/box_host_alive" ]; then
        now=$(date +%s%3N)
        then_ms=$(($(stat -c %.3Y "$dir/box_host_alive" | tr -d .)))
        echo "alive_age_ms=$((now - then_ms))"
        echo "alive=$(cat "$dir/box_host_alive")"
    else
        echo "alive_age_ms=none"
        echo "alive="
    fi
    if [ -f "$dir/no_reserve" ]; then
        echo "no_reserve=$(cat "$dir/no_reserve")"
    else
        echo "no_reserve=none"
    fi
    echo "box_ui:"
    if [ -f "$dir/box_ui.txt" ]; then
        cat "$dir/box_ui.txt"
    fi
    ;;
*)
    usage
    ;;
esac
