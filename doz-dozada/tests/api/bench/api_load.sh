#!/bin/sh
# api_load.sh DOZ_DOZADA_BINARY [SECONDS]: load run of the local API on loopback with wrk.
# Health and push at 16 connections (the limit: no errors allowed), then health at 16 more
# connections while 16 idle ones hold every slot (above the limit: every reply must be the
# exact 503 body). The same health
# load against nginx answering a fixed body with "Connection: close" gives the reference
# for the ratio. Prints requests per second and p99 latency of each run.
set -eu
BIN=$1; SECS=${2:-5}
here=$(cd "$(dirname "$0")/../../../.." && pwd)
D=$(mktemp -d); chmod 755 "$D"
pids=""
trap 'for p in $pids; do kill "$p" 2>/dev/null || true; done; rm -rf "$D"' EXIT
export LOCALAPPDATA=$D
. "$here/bench/api_peers.sh"
PORT=$(free_port); NPORT=$(free_port)

start_api_island "$BIN" "$PORT"
start_nginx_peer "$D/ng" "$NPORT" "location / { return 200 '{\"ok\":true,\"app\":\"doz-island\",\"version\":\"0.1.2\"}'; }"

# Counts replies that are neither 200 nor the exact 503 of the connection limit.
cat > "$D/check.lua" <<'LUA'
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) bad = 0; busy = 0 end
function response(status, headers, body)
  if status == 503 and body == '{"ok":false,"error":"too many connections"}' then busy = busy + 1
  elseif status ~= 200 then bad = bad + 1 end
end
function done(summary, latency, requests)
  local b, s = 0, 0
  for _, t in ipairs(threads) do b = b + t:get("bad"); s = s + t:get("busy") end
  io.write(string.format("RESULT rps=%.0f p99_ms=%.2f requests=%d exact503=%d bad=%d sockerr=%d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(99) / 1000, summary.requests,
    s, b, summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
LUA
sed 's/^function init(args) bad = 0; busy = 0 end$/function init(args) bad = 0; busy = 0; wrk.method = "POST"; wrk.headers["Authorization"] = "Bearer TOKEN"; wrk.headers["Content-Type"] = "application\/json"; wrk.body = [[{"id":"bench","title":"load","ttl_secs":5}]] end/' "$D/check.lua" \
  | sed "s/TOKEN/$TOKEN/" > "$D/push.lua"

run() {  # label connections url script
  printf '%-22s ' "$1"
  wrk -t4 -c"$2" -d"${SECS}s" -s "$4" "$3" 2>&1 | grep RESULT
}
run "nginx health c16" 16 "http://127.0.0.1:$NPORT/v1/health" "$D/check.lua"
run "island health c16" 16 "http://127.0.0.1:$PORT/v1/health" "$D/check.lua"
run "island push c16" 16 "http://127.0.0.1:$PORT/v1/dozada/push" "$D/push.lua"
/usr/bin/python3 -c '
import socket, sys, time
held = [socket.create_connection(("127.0.0.1", int(sys.argv[1]))) for _ in range(16)]
print("held", flush=True); time.sleep(float(sys.argv[2]))' "$PORT" "$((SECS + 3))" > "$D/held" & HOLD=$!
waitfor 200 grep -q held "$D/held"; sleep 0.5
run "island over limit c16" 16 "http://127.0.0.1:$PORT/v1/health" "$D/check.lua"
kill $HOLD 2>/dev/null || true
