#!/bin/sh
# read_credential against a real Secret Service: a gnome-keyring daemon in a session bus
# of its own, with a fresh home, filled with secret-tool. The daemon ends with the bus.
set -eu
probe="$1"
for tool in dbus-run-session gnome-keyring-daemon secret-tool dbus-send; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup)"; exit 1; }
done
D=$(mktemp -d)
trap 'rm -rf "$D"' EXIT
mkdir -p "$D/home" "$D/run"
chmod 700 "$D/run"

hex() { printf %s "$1" | od -An -tx1 | tr -d ' \n'; echo; }

# Without any session bus there is no keyring, hence no credential.
out=$(env -i PATH=/usr/bin:/bin HOME="$D/home" "$probe" imap_password)
[ "$out" = none ] || { echo "no bus: expected none, got $out"; exit 1; }

export PROBE="$probe"
env -i PATH=/usr/bin:/bin HOME="$D/home" XDG_RUNTIME_DIR="$D/run" LANG=C.UTF-8 PROBE="$probe" \
    dbus-run-session -- sh -c '
    set -eu
    printf %s pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    ready=no
    for i in $(seq 1 250); do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null \
            | grep -q "boolean true"; then ready=yes; break; fi
        sleep 0.02
    done
    [ "$ready" = yes ] || { echo "secret service did not start"; exit 1; }
    printf %s "imap-Secret 秘密 " | secret-tool store --label=a target DOZ/dozada/imap_password
    printf %s "" | secret-tool store --label=b target DOZ/dozada/mail_password || true
    printf %s "wrong" | secret-tool store --label=c target wecom_key
    "$PROBE" imap_password mail_password wecom_key
' > "$D/out" 2> "$D/err" || { cat "$D/out" "$D/err"; exit 1; }

expected="$(hex "imap-Secret 秘密 ")
none
none"
if [ "$(cat "$D/out")" != "$expected" ]; then
    echo "expected:"; echo "$expected"; echo "got:"; cat "$D/out"; cat "$D/err"; exit 1
fi
echo ok
