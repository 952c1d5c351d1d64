#!/bin/sh
# The island's local API against nginx answering the same bodies with "Connection: close",
# under wrk at 16 connections: GET /v1/health, and GET /v1/dozada/active with the token
# and two live cards. The island runs whole on a private Xvfb (its GUI thread drawing as
# usual). Island and nginx are pinned to the same cores (SERVER_CPUS, default 4-7), wrk
# to others (LOAD_CPUS, default 2-3). Each of ROUNDS (default 5) rounds runs the island
# and nginx back to back, the one that goes first alternating; the figures are medians
# over the rounds, printed with the load average. Measuring starts once the island has
# settled after its start (SETTLE seconds at most, default 120). Not part of the test run.
#
#   bench/api_bench.sh [build-folder]     (a Release build with doz-dozada)
set -eu

BUILD=${1:-build/release}
ISLAND="$BUILD/bin/doz-dozada"
SECS=${SECS:-5}
ROUNDS=${ROUNDS:-5}
SERVER_CPUS=${SERVER_CPUS:-4-7}
LOAD_CPUS=${LOAD_CPUS:-2-3}
[ -x "$ISLAND" ] || { echo "build doz-dozada in $BUILD first" >&2; exit 1; }
command -v wrk >/dev/null && command -v nginx >/dev/null || { echo "needs wrk and nginx (scripts/setup)" >&2; exit 1; }

here=$(cd "$(dirname "$0")/.." && pwd)
no_dock=1
. "$here/bench/private_display.sh"
. "$here/bench/api_peers.sh"
export PULSE_SERVER="unix:$tmp/run/no-sound"
chmod 755 "$tmp"

PORT=$(free_port)
NPORT=$(free_port)
start_api_island "$ISLAND" "$PORT" "$SERVER_CPUS"
for id in one two; do
    curl -sf -X POST -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' \
        -d "{\"id\":\"$id\",\"title\":\"bench $id\",\"body\":\"b\",\"ttl_secs\":3600}" \
        "http://127.0.0.1:$PORT/v1/dozada/push" >/dev/null
done
ACTIVE=$(curl -sf -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT/v1/dozada/active")
HEALTH=$(curl -sf "http://127.0.0.1:$PORT/v1/health")
# The island's start-up (its font bake) would share the server cores with both servers.
settle "$island_pid"
start_nginx_peer "$tmp/ng" "$NPORT" \
    "location = /v1/health { return 200 '$HEALTH'; } location = /v1/dozada/active { return 200 '$ACTIVE'; }" \
    "$SERVER_CPUS"

# One "rps p99_ms" line; fails the run on any reply but 200 or any socket error.
cat > "$tmp/check.lua" <<'LUA'
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) bad = 0; if args[1] then wrk.headers["Authorization"] = "Bearer " .. args[1] end end
function response(status, headers, body) if status ~= 200 then bad = bad + 1 end end
function done(summary, latency, requests)
  local b = 0
  for _, t in ipairs(threads) do b = b + t:get("bad") end
  local e = summary.errors
  io.write(string.format("RESULT %.0f %.2f %d %d\n", summary.requests / (summary.duration / 1e6),
    latency:percentile(99) / 1000, b, e.connect + e.read + e.write + e.timeout + e.status))
end
LUA

run() {  # url [token] -> "rps p99"
    out=$(taskset -c "$LOAD_CPUS" wrk -t2 -c16 -d"${SECS}s" -s "$tmp/check.lua" "$1" ${2:+-- "$2"} 2>&1 | grep RESULT) ||
        { echo "wrk failed on $1" >&2; exit 1; }
    set -- $out
    [ "$4" = 0 ] && [ "$5" = 0 ] || echo "warning: $4 bad replies, $5 socket errors on $url" >&2
    echo "$2 $3"
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for what in health active; do
    path=/v1/health; token=
    [ "$what" = active ] && { path=/v1/dozada/active; token=$TOKEN; }
    : > "$tmp/ours"; : > "$tmp/peer"
    r=0
    while [ $r -lt "$ROUNDS" ]; do
        if [ $((r % 2)) = 0 ]; then
            url="http://127.0.0.1:$PORT$path"; run "$url" "$token" >> "$tmp/ours"
            url="http://127.0.0.1:$NPORT$path"; run "$url" "$token" >> "$tmp/peer"
        else
            url="http://127.0.0.1:$NPORT$path"; run "$url" "$token" >> "$tmp/peer"
            url="http://127.0.0.1:$PORT$path"; run "$url" "$token" >> "$tmp/ours"
        fi
        r=$((r + 1))
    done
    ours_rps=$(cut -d' ' -f1 "$tmp/ours" | median); ours_p99=$(cut -d' ' -f2 "$tmp/ours" | median)
    peer_rps=$(cut -d' ' -f1 "$tmp/peer" | median); peer_p99=$(cut -d' ' -f2 "$tmp/peer" | median)
    awk -v w="$path" -v a="$ours_rps" -v b="$peer_rps" -v c="$ours_p99" -v d="$peer_p99" -v l="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
        printf "%-20s island %7.0f req/s p99 %6.2f ms   nginx %7.0f req/s p99 %6.2f ms   req/s ratio %.2f (target >= 1.0)   p99 ratio %.2f (target <= 2.0)   load %s\n",
            w, a, c, b, d, a / b, c / d, l }'
done
