# Sourced by the benchmark scripts and the load scripts of the tests: waitfor N CMD...
# runs CMD every 50 ms until it succeeds, at most N times; free_port prints a loopback
# port that was free a moment ago; snapshot, grown and settle watch a process's threads.

waitfor() { n=$1; shift; for _ in $(seq 1 "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done; echo "timeout: $*" >&2; return 1; }
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Each thread's CPU time in nanoseconds: "tid ns" lines of PID now, and the sum of the
# growth between two such snapshots over the threads in both.
snapshot() { for t in /proc/"$1"/task/*; do echo "${t##*/} $(awk '{ print $1 }' "$t/schedstat" 2>/dev/null || echo 0)"; done; }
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
