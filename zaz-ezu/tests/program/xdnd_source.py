#!/usr/bin/python3
"""xdnd_source.py ORDER URI...   an XDND source that a test drives, as a file manager's drag.

Maps a 60 x 60 window titled "xdnd-source" at 100,100 and prints READY 0x<id>. A press on
it takes the drag's selection (XdndSelection), as a file manager does once a drag begins,
and prints DRAG; the press's implicit grab keeps the pointer's crossings from the windows
it passes over. Once the file ORDER holds "drop 0x<window>", it drops the URIs, as
text/uri-list, on the middle of that window (through its XdndProxy when it has one) and
prints "finished" once the target says so; "refused" when it does not take them."""
import os, select, sys, time
from Xlib import X, Xatom, display
from Xlib.protocol import event

d = display.Display(); root = d.screen().root; A = d.intern_atom
URI, SEL, COPY = A('text/uri-list'), A('XdndSelection'), A('XdndActionCopy')
order = sys.argv[1]
data = ''.join(u + '\r\n' for u in sys.argv[2:]).encode()
w = root.create_window(100, 100, 60, 60, 0, 0, X.InputOutput, X.CopyFromParent,
                       background_pixel=d.screen().black_pixel, override_redirect=True,
                       event_mask=X.ButtonPressMask | X.ButtonReleaseMask | X.StructureNotifyMask)
w.set_wm_name('xdnd-source'); w.map(); d.flush()
def say(*a): print(*a, flush=True)
ts, target, dest, pos, dropped, tries = X.CurrentTime, None, None, 0, False, 0
idle_since = time.monotonic()
def send(typ, l):
    dest.send_event(event.ClientMessage(window=target, client_type=A(typ), data=(32, l))); d.flush()
while True:
    if select.select([d], [], [], 0.05)[0] or d.pending_events():
        idle_since = time.monotonic()
    elif time.monotonic() - idle_since > 60:
        sys.exit('nothing happened for 60 s')
    line = open(order).read() if target is None and os.path.exists(order) else ''
    if line.endswith('\n'):
        target = d.create_resource_object('window', int(line.split()[1], 0))
        proxy = target.get_full_property(A('XdndProxy'), Xatom.WINDOW)
        dest = d.create_resource_object('window', proxy.value[0]) if proxy else target
        aware = dest.get_full_property(A('XdndAware'), Xatom.ATOM)
        ver = min(5, aware.value[0]) if aware else 5
        g = target.get_geometry(); o = root.translate_coords(target, 0, 0)
        pos = ((o.x + g.width // 2) << 16) | (o.y + g.height // 2)
        send('XdndEnter', [w.id, ver << 24, URI, 0, 0]); send('XdndPosition', [w.id, 0, pos, ts, COPY])
    while d.pending_events():
        e = d.next_event(); n = e.type == X.ClientMessage and d.get_atom_name(e.client_type)
        if e.type == X.MapNotify:
            say('READY 0x%x' % w.id)
        elif e.type == X.ButtonPress:
            ts = e.time; w.set_selection_owner(SEL, ts); d.flush(); say('DRAG')
        elif e.type == X.SelectionRequest:
            ok = e.target == URI
            if ok:
                e.requestor.change_property(e.property, URI, 8, data)
            e.requestor.send_event(event.SelectionNotify(time=e.time, requestor=e.requestor,
                                   selection=e.selection, target=e.target,
                                   property=e.property if ok else X.NONE)); d.flush()
        elif n == 'XdndStatus' and not dropped:
            if e.data[1][1] & 1:
                send('XdndDrop', [w.id, 0, ts, 0, 0]); dropped = True
            elif tries < 40:  # a target may refuse until it has looked at the data: move again
                tries += 1; time.sleep(0.05); send('XdndPosition', [w.id, 0, pos, ts, COPY])
            else:
                say('refused'); send('XdndLeave', [w.id, 0, 0, 0, 0])
        elif n == 'XdndFinished':
            say('finished')
