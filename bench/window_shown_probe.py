#!/usr/bin/python3
"""window_shown_probe.py: sends one input through XTEST and times, from that moment, the
window it shows: when the window is viewable (it and its window manager frame mapped) and
when its first whole picture reaches it (the first XDamage report after the map that covers
the window: a frame drawn at a size the window no longer has does not count; a picture that
lands before the frame is mapped counts from the map). One line on stdout: "viewable_ms
picture_ms", both from the input; exits 1 when nothing came in time. PROBE_TRACE=1 lists
every event on stderr.

  window_shown_probe.py click X Y NAME   a click at (X, Y) (pointer moved there in the same
                                         request batch) maps the unmapped top-level NAME
  window_shown_probe.py key KEY          KEY (an X keysym name; "ctrl+n" presses Control with
                                         it) maps a new top-level window
  --wait S                               give up after S seconds (default 10)

The input's time is the server's: a property change sent just before the fake input gives
it, so neither this script's start nor its scheduling is counted; the map and the damage
are read as the server sends them. Nothing is drawn through this client."""
import os, select, sys, time
from Xlib import X, XK, Xatom, display
from Xlib.ext import damage, xtest

args = sys.argv[1:]
wait = 10.0
if args[:1] == ['--wait']:
    wait, args = float(args[1]), args[2:]
d = display.Display()
root = d.screen().root
if not d.has_extension('DAMAGE') or not d.has_extension('XTEST'):
    sys.exit('the server lacks DAMAGE or XTEST')
d.damage_query_version()
NET_WM_NAME, UTF8 = d.intern_atom('_NET_WM_NAME'), d.intern_atom('UTF8_STRING')


def name_of(w):
    try:
        p = w.get_full_property(NET_WM_NAME, UTF8)
        if p:
            return p.value.decode('utf-8', 'replace')
        return w.get_wm_name()
    except Exception:
        return None


def find_named(name):  # a top-level client, parked (a child of the root) or framed
    for top in root.query_tree().children:
        for w in [top] + list(top.query_tree().children):
            if name_of(w) == name:
                return w
    return None


watched = {}  # window id -> its resource; StructureNotify and damage on each


def watch(w):
    if w.id in watched:
        return
    watched[w.id] = w
    try:
        w.change_attributes(event_mask=X.StructureNotifyMask)
        w.damage_create(damage.DamageReportRawRectangles)
    except Exception:
        watched.pop(w.id, None)


stamp = root.create_window(-10, -10, 1, 1, 0, 0, X.InputOnly, X.CopyFromParent,
                           event_mask=X.PropertyChangeMask)
mode = args[0] if args else ''
target = None
if mode == 'click':
    x, y, name = int(args[1]), int(args[2]), args[3]
    target = find_named(name)
    if target is None:
        sys.exit('no window named %s' % name)
    if target.get_attributes().map_state != X.IsUnmapped:
        sys.exit('%s is already mapped' % name)
    watch(target)
elif mode == 'key':
    keys = [XK.string_to_keysym('Control_L' if k == 'ctrl' else k) for k in args[1].split('+')]
    codes = [d.keysym_to_keycode(k) for k in keys]
    if 0 in codes:
        sys.exit('no key for %s' % args[1])
else:
    sys.exit(__doc__)
# Frames and new top-levels: a frame can be mapped before this client hears of it.
root.change_attributes(event_mask=X.SubstructureNotifyMask)
d.sync()
while d.pending_events():  # what came before the input is not its answer
    d.next_event()

stamp.change_property(Xatom.WM_NAME, Xatom.STRING, 8, b'probe')
if mode == 'click':
    xtest.fake_input(d, X.MotionNotify, x=x, y=y)
    xtest.fake_input(d, X.ButtonPress, 1)
    xtest.fake_input(d, X.ButtonRelease, 1)
else:
    for c in codes:
        xtest.fake_input(d, X.KeyPress, c)
    for c in reversed(codes):
        xtest.fake_input(d, X.KeyRelease, c)
d.flush()

t0 = None  # server time of the input, ms
local0 = None  # the local clock then
mapped = {}  # window id -> when it was mapped
frame_of = {}  # client id -> its frame's id
client = target.id if target else None
viewable = drawn = None
trace = os.environ.get('PROBE_TRACE') == '1'
end = time.monotonic() + wait
damage_notify = d.extension_event.DamageNotify


def now_ms():  # for events without a time: the local clock's advance since the input
    return t0 + (time.monotonic() - local0) * 1000.0


def is_viewable():
    if client is None or client not in mapped:
        return False
    f = frame_of.get(client)
    return f is None or f in mapped


while (viewable is None or drawn is None) and time.monotonic() < end:
    if not d.pending_events():
        select.select([d], [], [], max(0.0, end - time.monotonic()))
    while d.pending_events():
        e = d.next_event()
        if e.type == X.PropertyNotify and e.window == stamp and t0 is None:
            t0, local0 = e.time, time.monotonic()
            if trace:
                print('input at monotonic %.1f ms' % (local0 * 1000), file=sys.stderr)
            continue
        if t0 is None:
            continue
        if trace:
            w = getattr(e, 'window', None) or getattr(e, 'drawable', None)
            extra = ' %s of %s' % (e.area._data, e.drawable_geometry._data) if e.type == damage_notify else ''
            print('%8.1f %s 0x%x%s' % (now_ms() - t0, e.__class__.__name__, w.id if w else 0, extra),
                  file=sys.stderr)
        if e.type == X.CreateNotify and client is None and not e.override:
            watch(e.window)
        elif e.type == X.ReparentNotify:
            # The window manager takes a client into its frame; in key mode the first
            # one it takes is the new window.
            if e.window.id in watched and e.parent.id != root.id:
                if client is None:
                    client = e.window.id
                frame_of[e.window.id] = e.parent.id
        elif e.type == X.MapNotify:
            mapped.setdefault(e.window.id, now_ms())
            if viewable is None and is_viewable():
                viewable = now_ms()
        elif e.type == damage_notify:
            # The server stamps the damage when the drawing lands. A swap covers the
            # window; the first frame after a resize may still be drawn at the old size.
            whole = (e.area.x <= 0 and e.area.y <= 0 and
                     e.area.x + e.area.width >= e.drawable_geometry.width and
                     e.area.y + e.area.height >= e.drawable_geometry.height)
            if e.drawable.id == client and client in mapped and whole and drawn is None:
                drawn = max(e.timestamp if e.timestamp else now_ms(), t0)
if viewable is None or drawn is None:
    print('nothing shown in %g s (viewable=%s)' % (wait, viewable is not None), file=sys.stderr)
    sys.exit(1)
print('%.1f %.1f' % (viewable - t0, max(drawn, viewable) - t0))
