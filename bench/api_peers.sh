# Sourced by bench/api_bench.sh and the API test's load script, with `here` set to the
# checkout and LOCALAPPDATA to a private folder: starts the island with its local API and
# nginx as the peer that answers the same bodies. Each start puts its pid in front of
# $pids, for the caller's exit trap to stop, and waits until its server answers.

. "$here/bench/common.sh"

# start_api_island BINARY PORT [CPUS]: the island (pinned to CPUS when given) with its API
# on PORT, its output in $LOCALAPPDATA/island.log. Leaves island_pid and TOKEN.
start_api_island() {
    mkdir -p "$LOCALAPPDATA/doz"
    printf 'enabled = true\n\n[api]\nenabled = true\nport = %s\n' "$2" > "$LOCALAPPDATA/doz/dozada.toml"
    if [ -n "${3:-}" ]; then
        taskset -c "$3" "$1" >"$LOCALAPPDATA/island.log" 2>&1 &
    else
        "$1" >"$LOCALAPPDATA/island.log" 2>&1 &
    fi
    island_pid=$!
    pids="$island_pid ${pids:-}"
    waitfor 600 curl -sf "http://127.0.0.1:$2/v1/health"
    TOKEN=$(cat "$LOCALAPPDATA/doz/dozada_api_token.txt")
}

# start_nginx_peer DIR PORT LOCATIONS [CPUS]: one nginx worker on 127.0.0.1:PORT (pinned to
# CPUS when given) that closes every connection after its reply, with LOCATIONS inside its
# server block and its files in DIR, which every folder above must let others traverse.
# Leaves nginx_pid.
start_nginx_peer() {
    mkdir -p "$1"
    cat > "$1/nginx.conf" <<CONF
worker_processes 1;
pid $1/nginx.pid;
error_log $1/error.log;
events { worker_connections 256; }
http {
    access_log off;
    keepalive_timeout 0;
    client_body_temp_path $1/body; proxy_temp_path $1/proxy;
    fastcgi_temp_path $1/fastcgi; uwsgi_temp_path $1/uwsgi; scgi_temp_path $1/scgi;
    server {
        listen 127.0.0.1:$2;
        default_type application/json;
        $3
    }
}
CONF
    if [ -n "${4:-}" ]; then
        taskset -c "$4" nginx -c "$1/nginx.conf" -e "$1/error.log" -g 'daemon off;' &
    else
        nginx -c "$1/nginx.conf" -e "$1/error.log" -g 'daemon off;' &
    fi
    nginx_pid=$!
    pids="$nginx_pid ${pids:-}"
    waitfor 200 curl -s -o /dev/null "http://127.0.0.1:$2/"
}
