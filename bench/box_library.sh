# Sourced by the box's benchmark scripts after bench/private_display.sh: software GL, a
# session bus, and the library of 5,000 items in $lib whose first rows carry 184 extensions
# of their own (192 icon keys with the 8 common ones), in list view, with the host's slot
# written. Leaves lib and view() (view list|grid rewrites organizer.toml).

export LIBGL_ALWAYS_SOFTWARE=1
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/run/bus"
dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS" >"$tmp/dbus.log" 2>&1 &
pids="$! $pids"
waitfor 100 test -S "$tmp/run/bus"

lib="$tmp/lib"
mkdir -p "$lib"
# The 184 extensions: those of as many types of the shared MIME database, so each has
# a picture of its own type in the icon theme.
awk -F: 'BEGIN { split("txt png pdf docx zip mp3 cpp xlsx", e, " "); for (i in e) seen[e[i]] = 1 }
         /^#/ || $3 !~ /^\*\.[a-z0-9]+$/ { next }
         { x = substr($3, 3) }
         !($2 in types) && !(x in seen) && n < 184 { types[$2] = 1; seen[x] = 1; printf "a_%03d.%s\n", n, x; n++ }
         END { for (i = 0; i < 4816; i++) printf "item_%05d.%s\n", i, e[i % 8 + 1] }' \
    /usr/share/mime/globs2 | (cd "$lib" && xargs touch)
view() {
    printf 'library_root = "%s"\nacrylic = false\nview_mode = "%s"\n' "$lib" "$1" > "$LOCALAPPDATA/doz/organizer.toml"
}
view list
"$here/zaz-ezu/tests/support/host.sh" slot 1200 1500 40
