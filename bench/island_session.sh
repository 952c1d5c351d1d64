# Sourced by the island's benchmark scripts after bench/private_display.sh, with SNAPSHOT
# set to dozada_search_snapshot: a private session bus, no sound server, and the helpers
# that seed the island and the search window beside it. Leaves DBUS_SESSION_BUS_ADDRESS,
# seed_island() and search_window_of().

export PULSE_SERVER="unix:$tmp/run/no-sound"
dbus-daemon --session --nofork --address="unix:path=$tmp/run/bus" --print-address=3 3>"$tmp/bus.addr" >"$tmp/dbus.log" 2>&1 &
pids="$! $pids"
waitfor 100 test -s "$tmp/bus.addr"
DBUS_SESSION_BUS_ADDRESS=$(cat "$tmp/bus.addr"); export DBUS_SESSION_BUS_ADDRESS

# seed_island RESIDENCY API_PORT: the island switched on with its API on API_PORT, and the
# search window with RESIDENCY, started from a fresh snapshot of its one root of three
# files, so it walks nothing.
seed_island() {
    for i in 1 2 3; do echo "alpha $i" > "$tmp/root/doz_alpha_$i.txt"; done
    printf '[activation]\nresidency = "%s"\nshow_on = "center"\n\n[scope]\ncustom_roots = ["%s"]\n' \
        "$1" "$tmp/root" > "$tmp/lad/doz/search.toml"
    "$SNAPSHOT" "$tmp"/root/doz_alpha_*.txt
    printf 'enabled = true\n\n[api]\nport = %s\n' "$2" > "$tmp/lad/doz/dozada.toml"
}

# search_window_of PID: the search program hands its window to a program of its own
# beside it; ours is the one whose environment names this run's data folder (PID itself
# when there is none).
search_window_of() {
    w=$1
    for p in $(ps -o pid= -C doz-search-window); do
        if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "LOCALAPPDATA=$LOCALAPPDATA"; then
            w=$p
        fi
    done
    echo "$w"
}
