#!/bin/sh
# The island's local API against nginx answering the same bodies with "Connection: close",
# under wrk at 16 connections: GET /v1/health, and GET /v1/dozada/active with the token
# and two live cards. The island runs whole on a private Xvfb (its GUI thread drawing as
# usual). Island and nginx are pinned to the same cores (SERVER_CPUS, default 4-7), wrk
# to others (LOAD_CPUS, default 2-3). Each of ROUNDS (default 5) rounds runs the island
# and nginx back to back, the one that goes first alternating; the figures are medians
# over the rounds, printed with the load average. Measuring starts once the island has
# settled after its start (SETTLE seconds at most, default 120). Not part of the test run.
# With a second build folder, its island runs beside the first on the same cores and takes
# its turn in every round too (the order rotating over the three servers), so a change is
# measured against the build before it in one run; its figures come as "before".
#
#   bench/api_bench.sh [build-folder [before-build-folder]]     (Release builds with doz-dozada)
set -eu

BUILD=${1:-build/release}
ISLAND="$BUILD/bin/doz-dozada"
BEFORE=${2:-}
SECS=${SECS:-5}
ROUNDS=${ROUNDS:-5}
SERVER_CPUS=${SERVER_CPUS:-4-7}
LOAD_CPUS=${LOAD_CPUS:-2-3}
[ -x "$ISLAND" ] || { echo "build doz-dozada in $BUILD first" >&2; exit 1; }
[ -z "$BEFORE" ] || [ -x "$BEFORE/bin/doz-dozada" ] || { echo "no doz-dozada in $BEFORE" >&2; exit 1; }
command -v wrk >/dev/null && command -v nginx >/dev/null || { echo "needs wrk and nginx (scripts/setup)" >&2; exit 1; }

here=$(cd "$(dirname "$0")/.." && pwd)
no_dock=1
. "$here/bench/private_display.sh"
. "$here/bench/api_peers.sh"
export PULSE_SERVER="unix:$tmp/run/no-sound"
chmod 755 "$tmp"

PORT=$(free_port)
NPORT=$(free_port)
BPORT=
push_two() {  # port
    for id in one two; do
        curl -sf -X POST -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' \
            -d "{\"id\":\"$id\",\"title\":\"bench $id\",\"body\":\"b\",\"ttl_secs\":3600}" \
            "http://127.0.0.1:$1/v1/dozada/push" >/dev/null
    done
}
if [ -n "$BEFORE" ]; then
    # Its own data and runtime folders: the two islands share no token and no
    # single-instance lock.
    lad=$LOCALAPPDATA run=$XDG_RUNTIME_DIR
    export LOCALAPPDATA="$tmp/lad-before" XDG_RUNTIME_DIR="$tmp/run-before"
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    BPORT=$(free_port)
    start_api_island "$BEFORE/bin/doz-dozada" "$BPORT" "$SERVER_CPUS"
    before_pid=$island_pid
    BTOKEN=$TOKEN
    push_two "$BPORT"
    export LOCALAPPDATA=$lad XDG_RUNTIME_DIR=$run
fi
start_api_island "$ISLAND" "$PORT" "$SERVER_CPUS"
push_two "$PORT"
ACTIVE=$(curl -sf -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT/v1/dozada/active")
HEALTH=$(curl -sf "http://127.0.0.1:$PORT/v1/health")
# The island's start-up (its font bake) would share the server cores with both servers.
settle "$island_pid"
[ -z "$BEFORE" ] || settle "$before_pid"
start_nginx_peer "$tmp/ng" "$NPORT" \
    "location = /v1/health { return 200 '$HEALTH'; } location = /v1/dozada/active { return 200 '$ACTIVE'; }" \
    "$SERVER_CPUS"

# One "rps p50_ms p99_ms" line; fails the run on any reply but 200 or any socket error.
cat > "$tmp/check.lua" <<'LUA'
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) bad = 0; if args[1] then wrk.headers["Authorization"] = "Bearer " .. args[1] end end
function response(status, headers, body) if status ~= 200 then bad = bad + 1 end end
function done(summary, latency, requests)
  local b = 0
  for _, t in ipairs(threads) do b = b + t:get("bad") end
  local e = summary.errors
  io.write(string.format("RESULT %.0f %.2f %.2f %d %d\n", summary.requests / (summary.duration / 1e6),
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, b,
    e.connect + e.read + e.write + e.timeout + e.status))
end
LUA

run() {  # url [token] -> "rps p50 p99"
    out=$(taskset -c "$LOAD_CPUS" wrk -t2 -c16 -d"${SECS}s" -s "$tmp/check.lua" "$1" ${2:+-- "$2"} 2>&1 | grep RESULT) ||
        { echo "wrk failed on $1" >&2; exit 1; }
    set -- $out
    [ "$5" = 0 ] && [ "$6" = 0 ] || echo "warning: $5 bad replies, $6 socket errors on $url" >&2
    echo "$2 $3 $4"
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# column N of file F: "median min max"
figures() { cut -d' ' -f"$1" "$2" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)], a[1], a[NR] }'; }
# name file: one line of the server's medians, with the spread of its p99 over the rounds
line() {
    set -- "$1" $(figures 1 "$2") $(figures 2 "$2") $(figures 3 "$2")
    printf "  %-7s %7.0f req/s  p50 %6.2f ms  p99 %6.2f ms (%.2f-%.2f)\n" "$1" "$2" "$5" "$8" "$9" "${10}"
}

servers="ours nginx"
[ -z "$BEFORE" ] || servers="ours nginx before"
count=$(echo $servers | wc -w)
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for what in health active; do
    path=/v1/health
    [ "$what" = active ] && path=/v1/dozada/active
    for s in $servers; do : > "$tmp/$s"; done
    r=0
    while [ $r -lt "$ROUNDS" ]; do
        # Each server goes first in turn.
        set -- $servers
        k=0
        while [ $k -lt $((r % count)) ]; do s=$1; shift; set -- "$@" "$s"; k=$((k + 1)); done
        for s in "$@"; do
            case $s in
                ours) port=$PORT; token=$TOKEN ;;
                nginx) port=$NPORT; token=$TOKEN ;;
                before) port=$BPORT; token=$BTOKEN ;;
            esac
            [ "$what" = health ] && token=
            url="http://127.0.0.1:$port$path"; run "$url" "$token" >> "$tmp/$s"
        done
        r=$((r + 1))
    done
    echo "$path (medians of $ROUNDS rounds; p99 spread in brackets)  load $(cut -d' ' -f1-3 /proc/loadavg)"
    for s in $servers; do line "$s" "$tmp/$s"; done
    for s in $servers; do
        [ "$s" = nginx ] && continue
        awk -v w="$s" -v a="$(cut -d' ' -f1 "$tmp/$s" | median)" -v b="$(cut -d' ' -f1 "$tmp/nginx" | median)" \
            -v c="$(cut -d' ' -f3 "$tmp/$s" | median)" -v d="$(cut -d' ' -f3 "$tmp/nginx" | median)" 'BEGIN {
            printf "  %-7s / nginx: req/s ratio %.2f (target >= 1.0)   p99 ratio %.2f (target <= 2.0)\n", w, a / b, c / d }'
    done
done
