#!/bin/sh
# dovecot.sh start DIR PORT: a test CA and server certificate, then dovecot serving IMAP
# over implicit TLS on 127.0.0.1:PORT for user alice (password s3cret) with three unseen
# mails: a base64 UTF-8 subject, a quoted-printable GB2312 one and a raw UTF-8 one.
# dovecot.sh stop DIR ends it. DIR and every folder above it must be traversable.
set -eu
waitfor() { n=$1; shift; for _ in $(seq 1 "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done; echo "timeout: $*" >&2; return 1; }

if [ "$1" = stop ]; then
  [ -s "$2/dovecot.pid" ] && kill "$(cat "$2/dovecot.pid")" 2>/dev/null || true
  exit 0
fi

D=$2; PORT=$3
mkdir -p "$D"; chmod 755 "$D"
mkdir -p "$D/tls"; cd "$D/tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=doz test CA" \
  -keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext -out server.pem 2>/dev/null
chmod 644 ca.pem server.pem; chmod 600 ca.key server.key
cd "$D"

mkdir -p "$D/run" "$D/state" "$D/home/alice/Maildir/cur" "$D/home/alice/Maildir/new" "$D/home/alice/Maildir/tmp"
cat > "$D/dovecot.conf" <<CONF
protocols = imap
listen = 127.0.0.1
base_dir = $D/run
state_dir = $D/state
log_path = $D/dovecot.log
ssl = required
ssl_cert = <$D/tls/server.pem
ssl_key = <$D/tls/server.key
auth_mechanisms = plain login
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $D/users
}
userdb {
  driver = passwd-file
  args = username_format=%u $D/users
}
mail_location = maildir:~/Maildir
service imap-login {
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = $PORT
    ssl = yes
  }
}
CONF
echo "alice:{PLAIN}s3cret:5000:5000::$D/home/alice::" > "$D/users"
M=$D/home/alice/Maildir/new
printf 'From: =?UTF-8?B?5byg5LiJ?= <zhang@example.test>\r\nTo: alice@example.test\r\nSubject: =?UTF-8?B?5rWL6K+V6YKu5Lu277ya5L2g5aW9?=\r\nDate: Mon, 14 Dec 2026 09:30:00 +0800\r\nMessage-ID: <m1@example.test>\r\n\r\nbody one\r\n' > "$M/1765000001.M1P1.test"
printf 'From: li@example.test\r\nTo: alice@example.test\r\nSubject: =?GB2312?Q?=BB=E1=D2=E9=CD=A8=D6=AA?=\r\nDate: Tue, 15 Dec 2026 10:00:00 +0800\r\nMessage-ID: <m2@example.test>\r\n\r\nbody two\r\n' > "$M/1765000002.M2P2.test"
printf 'From: wang@example.test\r\nTo: alice@example.test\r\nSubject: 周报 plain\r\nDate: Tue, 15 Dec 2026 11:00:00 +0800\r\nMessage-ID: <m3@example.test>\r\n\r\nbody three\r\n' > "$M/1765000003.M3P3.test"
chown -R 5000:5000 "$D/home"

dovecot -F -c "$D/dovecot.conf" > "$D/dovecot.out" 2>&1 &
echo $! > "$D/dovecot.pid"
waitfor 1200 sh -c "openssl s_client -connect 127.0.0.1:$PORT -CAfile '$D/tls/ca.pem' -verify_return_error </dev/null"
