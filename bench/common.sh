# Sourced by the benchmark scripts and the load scripts of the tests: waitfor N CMD...
# runs CMD every 50 ms until it succeeds, at most N times; free_port prints a loopback
# port that was free a moment ago; snapshot, grown and settle watch a process's CPU time.

waitfor() { n=$1; shift; for _ in $(seq 1 "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done; echo "timeout: $*" >&2; return 1; }
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The whole process's CPU time in nanoseconds, threads that ended since included (workers
# come and go; a sum over the threads alive at both ends would miss them): an "all ns"
# line of PID now, and the growth between two such snapshots.
snapshot() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "all %.0f\n", ($12 + $13) * 1e9 / hz }' "/proc/$1/stat" 2>/dev/null || echo "all 0"; }
grown() { awk 'NR == FNR { a[$1] = $2; next } ($1 in a) { s += $2 - a[$1] } END { printf "%d\n", s }' "$1" "$2"; }

# settle PID: waits (SETTLE seconds at most, default 120) until a 2 s stretch costs PID
# under 3 % of a core, which ends the island's start-up font bake. Needs $tmp.
settle() {
    for _ in $(seq 1 $((${SETTLE:-120} / 2))); do
        snapshot "$1" >"$tmp/settle.0"
        sleep 2
        snapshot "$1" >"$tmp/settle.1"
        [ "$(grown "$tmp/settle.0" "$tmp/settle.1")" -lt 60000000 ] && return 0
    done
    echo "$1 did not settle in ${SETTLE:-120} s" >&2
}
