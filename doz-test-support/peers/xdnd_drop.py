#!/usr/bin/python3
"""xdnd_drop.py [--wait S] WIN URI...: an XDND source without a pointer. Drops text/uri-list on the
middle of client window WIN (through its XdndProxy when it has one); exits 0 when the target reports
success. Every step (the target's XdndAware, its acceptance, its XdndFinished) may take up to S
seconds in all (default 180): a loaded machine answers late."""
import select, sys, time
from Xlib import X, Xatom, display
from Xlib.protocol import event
args = sys.argv[1:]
wait = 180.0
if args[:1] == ['--wait']: wait, args = float(args[1]), args[2:]
end = time.monotonic() + wait
d = display.Display(); root = d.screen().root; A = d.intern_atom
URI, SEL, COPY = A('text/uri-list'), A('XdndSelection'), A('XdndActionCopy')
tgt = d.create_resource_object('window', int(args[0], 0))
data = ''.join(u + '\r\n' for u in args[1:]).encode()
def target():  # the proxy and its XdndAware, once the target has set them
    proxy = tgt.get_full_property(A('XdndProxy'), Xatom.WINDOW)
    to = d.create_resource_object('window', proxy.value[0]) if proxy else tgt
    return to, to.get_full_property(A('XdndAware'), Xatom.ATOM)
to, aware = target()
while not aware and time.monotonic() < end:
    time.sleep(0.05); to, aware = target()
if not aware: sys.exit('0x%x has no XdndAware after %g s' % (to.id, wait))
ver = min(5, aware.value[0])
def send(typ, l):  # messages name the target and go to its proxy
    to.send_event(event.ClientMessage(window=tgt, client_type=A(typ), data=(32, l))); d.flush()
src = root.create_window(-10, -10, 1, 1, 0, 0, X.InputOnly, X.CopyFromParent, event_mask=X.PropertyChangeMask)
src.change_property(Xatom.WM_NAME, Xatom.STRING, 8, b'xdnd'); d.flush()
ts = next(e.time for e in iter(d.next_event, None) if e.type == X.PropertyNotify)  # a real server time
src.set_selection_owner(SEL, ts)
g = tgt.get_geometry(); o = root.translate_coords(tgt, 0, 0); pos = ((o.x + g.width // 2) << 16) | (o.y + g.height // 2)
send('XdndEnter', [src.id, ver << 24, URI, 0, 0]); send('XdndPosition', [src.id, 0, pos, ts, COPY])
dropped, move_at = False, None
while time.monotonic() < end:
    left = end - time.monotonic()
    if move_at is not None: left = max(0, min(left, move_at - time.monotonic()))
    if not d.pending_events(): select.select([d], [], [], left)
    if move_at is not None and time.monotonic() >= move_at:
        move_at = None; send('XdndPosition', [src.id, 0, pos, ts, COPY])
    while d.pending_events():
        e = d.next_event(); n = e.type == X.ClientMessage and d.get_atom_name(e.client_type)
        if e.type == X.SelectionRequest:
            ok = e.target == URI
            if ok: e.requestor.change_property(e.property, URI, 8, data)
            e.requestor.send_event(event.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                   target=e.target, property=e.property if ok else X.NONE)); d.flush()
        elif n == 'XdndStatus' and not dropped:
            if e.data[1][1] & 1: send('XdndDrop', [src.id, 0, ts, 0, 0]); dropped = True
            else: move_at = time.monotonic() + 0.05  # targets may refuse until they have looked at the data
        elif n == 'XdndFinished':
            ok = ver < 5 or e.data[1][1] & 1; print('finished' if ok else 'target failed'); sys.exit(0 if ok else 1)
send('XdndLeave', [src.id, 0, 0, 0, 0])
sys.exit('no XdndFinished in %g s' % wait if dropped else 'refused, or no XdndStatus in %g s' % wait)
