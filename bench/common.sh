# Sourced by the benchmark scripts and the load scripts of the tests: waitfor N CMD...
# runs CMD every 50 ms until it succeeds, at most N times; free_port prints a loopback
# port that was free a moment ago.

waitfor() { n=$1; shift; for _ in $(seq 1 "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done; echo "timeout: $*" >&2; return 1; }
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
