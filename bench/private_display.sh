# Sourced by the box's benchmark scripts, with `here` set to the checkout: a private home,
# data and runtime folder under $tmp, a private Xvfb (1920x1080) with openbox, xcompmgr
# and the 40 px tint2 dock of scripts/tint2rc (none with no_dock=1), and an exit trap that
# stops every pid in $pids (newest first) and removes $tmp. Leaves DISPLAY, tmp, pids,
# tint2, park_search_window() and what bench/common.sh gives.

. "$here/bench/common.sh"

tmp=$(mktemp -d)
pids=""
cleanup() { for p in $pids; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -rf "$tmp"; }
trap cleanup EXIT INT TERM

mkdir -p "$tmp/lad/doz" "$tmp/home/Desktop" "$tmp/run" "$tmp/root"
chmod 700 "$tmp/run"
export LOCALAPPDATA="$tmp/lad" HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" NO_AT_BRIDGE=1
export XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"

Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
pids="$!"
waitfor 250 test -s "$tmp/display"
DISPLAY=:$(cat "$tmp/display"); export DISPLAY
openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
pids="$! $pids"
waitfor 250 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
xcompmgr >"$tmp/xcompmgr.log" 2>&1 &
pids="$! $pids"
if [ "${no_dock:-0}" != 1 ]; then
    tint2 -c "$here/scripts/tint2rc" >"$tmp/tint2.log" 2>&1 &
    tint2=$!
    pids="$tint2 $pids"
    waitfor 250 sh -c 'xprop -root _NET_WORKAREA | grep -q "1920, 1040"'
fi

# Escape until the search window is unmapped; fails when it is still shown.
park_search_window() {
    sw=$(xdotool search --onlyvisible --name "文件检索" | head -1)
    for _ in $(seq 1 20); do
        xdotool windowactivate --sync "$sw" key Escape >/dev/null 2>&1 || true
        sleep 0.5
        xdotool search --onlyvisible --name "文件检索" >/dev/null 2>&1 || return 0
    done
    return 1
}
