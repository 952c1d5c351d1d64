#!/bin/sh
# peers.sh start DIR HTTPS_PORT SMTP_PORT OTHER_PORT: certificates, nginx (webhook), the SMTP
# sink and a TLS server with a certificate for another host, all on 127.0.0.1 in the
# background; pids in DIR/*.pid. peers.sh stop DIR ends them.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# waitfor PID LOG N CMD...: polls CMD; gives up at once when the peer PID has ended (a port
# taken by another test, say), so the caller can pick fresh ports instead of waiting out N.
waitfor() {
  pid=$1; log=$2; n=$3; shift 3
  for _ in $(seq 1 "$n"); do
    "$@" >/dev/null 2>&1 && return 0
    if ! kill -0 "$pid" 2>/dev/null; then echo "peer $pid ended early:" >&2; tail -5 "$log" >&2; return 1; fi
    sleep 0.05
  done
  echo "timeout: $*" >&2; return 1
}

if [ "$1" = stop ]; then
  for f in "$2"/nginx.pid "$2"/smtp.pid "$2"/other.pid; do
    [ -s "$f" ] && kill "$(cat "$f")" 2>/dev/null || true
    rm -f "$f"
  done
  exit 0
fi

D=$2; PORT=$3; SMTP=$4; OTHER=$5; BACK=$((PORT+1))
mkdir -p "$D"; chmod 755 "$D"; mkdir -p "$D/tmp"
# A start again after a failed one (a port taken meanwhile) must not take the earlier
# peers' pid files for its own peers being up.
rm -f "$D/nginx.pid" "$D/smtp.pid" "$D/other.pid"
sh "$here/mkcerts.sh" "$D/tls"
{ printf '{"errcode":5,"errmsg":"'; head -c 20000 /dev/zero | tr '\0' 'x'; printf '"}'; } > "$D/big.json"
cat > "$D/nginx.conf" <<CONF
worker_processes 1;
pid $D/nginx.pid;
error_log $D/error.log info;
events { worker_connections 64; }
http {
    access_log off;
    client_max_body_size 10m;
    client_body_buffer_size 10m;
    client_body_temp_path $D/tmp/body;
    proxy_temp_path $D/tmp/proxy;
    fastcgi_temp_path $D/tmp/fastcgi;
    uwsgi_temp_path $D/tmp/uwsgi;
    scgi_temp_path $D/tmp/scgi;
    log_format webhook escape=json '{"method":"\$request_method","uri":"\$request_uri","content_type":"\$content_type","accept":"\$http_accept","agent":"\$http_user_agent","body":"\$request_body"}';
    server {
        listen 127.0.0.1:$PORT ssl;
        server_name localhost;
        ssl_certificate     $D/tls/server.pem;
        ssl_certificate_key $D/tls/server.key;
        location = /cgi-bin/webhook/send {
            if (\$request_method != POST) { return 405; }
            if (\$arg_key = "robot-err") { return 200 '{"errcode":93000,"errmsg":"invalid webhook url"}'; }
            if (\$arg_key = "robot-404") { return 404; }
            if (\$arg_key = "robot-text") { return 200 'not json at all'; }
            if (\$arg_key = "robot-big") { rewrite ^ /big last; }
            access_log $D/webhook.log webhook;
            proxy_pass http://127.0.0.1:$BACK/reply;
        }
        location = /big {
            internal;
            proxy_method GET;
            proxy_pass http://127.0.0.1:$BACK/big.json;
        }
        location / { return 404; }
    }
    server {
        listen 127.0.0.1:$BACK;
        location = /reply {
            default_type application/json;
            return 200 '{"errcode":0,"errmsg":"ok"}';
        }
        location = /big.json { root $D; default_type application/json; }
    }
}
CONF
nginx -c "$D/nginx.conf" -e "$D/error.log" -g 'daemon off;' > "$D/nginx.out" 2>&1 &
nginx_pid=$!
/usr/bin/python3 "$here/smtps_sink.py" "$D/mail" "$SMTP" "$D/tls/server.pem" "$D/tls/server.key" \
  mailer 'pa ss' "$D/smtp.pid" > "$D/smtp.log" 2>&1 &
smtp_pid=$!
openssl s_server -accept "127.0.0.1:$OTHER" -cert "$D/tls/other.pem" -key "$D/tls/other.key" \
  -quiet < /dev/null > "$D/other.log" 2>&1 &
other_pid=$!
echo $other_pid > "$D/other.pid"
waitfor $nginx_pid "$D/error.log" 1200 curl -s -o /dev/null --cacert "$D/tls/ca.pem" "https://localhost:$PORT/"
# The sink writes its own pid once it listens; a pid file of an earlier start's sink is not it.
waitfor $smtp_pid "$D/smtp.log" 1200 grep -qx "$smtp_pid" "$D/smtp.pid"
waitfor $other_pid "$D/other.log" 1200 sh -c "openssl s_client -connect 127.0.0.1:$OTHER </dev/null 2>/dev/null | grep -q CONNECTED"
