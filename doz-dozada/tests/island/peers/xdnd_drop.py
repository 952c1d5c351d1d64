#!/usr/bin/python3
"""xdnd_drop.py WIN URI...: an XDND source without a pointer. Drops text/uri-list on the middle of
client window WIN (through its XdndProxy when it has one); exits 0 when the target reports success."""
import select, sys, time
from Xlib import X, Xatom, display
from Xlib.protocol import event
d = display.Display(); root = d.screen().root; A = d.intern_atom
URI, SEL, COPY = A('text/uri-list'), A('XdndSelection'), A('XdndActionCopy')
tgt = d.create_resource_object('window', int(sys.argv[1], 0))
data = ''.join(u + '\r\n' for u in sys.argv[2:]).encode()
proxy = tgt.get_full_property(A('XdndProxy'), Xatom.WINDOW)
to = d.create_resource_object('window', proxy.value[0]) if proxy else tgt
aware = to.get_full_property(A('XdndAware'), Xatom.ATOM)
if not aware: sys.exit('0x%x has no XdndAware' % to.id)
ver = min(5, aware.value[0])
def send(typ, l):  # messages name the target and go to its proxy
    to.send_event(event.ClientMessage(window=tgt, client_type=A(typ), data=(32, l))); d.flush()
src = root.create_window(-10, -10, 1, 1, 0, 0, X.InputOnly, X.CopyFromParent, event_mask=X.PropertyChangeMask)
src.change_property(Xatom.WM_NAME, Xatom.STRING, 8, b'xdnd'); d.flush()
ts = next(e.time for e in iter(d.next_event, None) if e.type == X.PropertyNotify)  # a real server time
src.set_selection_owner(SEL, ts)
g = tgt.get_geometry(); o = root.translate_coords(tgt, 0, 0); pos = ((o.x + g.width // 2) << 16) | (o.y + g.height // 2)
send('XdndEnter', [src.id, ver << 24, URI, 0, 0]); send('XdndPosition', [src.id, 0, pos, ts, COPY])
dropped, tries = False, 0
while select.select([d], [], [], 5)[0] or d.pending_events():
    while d.pending_events():
        e = d.next_event(); n = e.type == X.ClientMessage and d.get_atom_name(e.client_type)
        if e.type == X.SelectionRequest:
            ok = e.target == URI
            if ok: e.requestor.change_property(e.property, URI, 8, data)
            e.requestor.send_event(event.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                   target=e.target, property=e.property if ok else X.NONE)); d.flush()
        elif n == 'XdndStatus' and not dropped:
            if e.data[1][1] & 1: send('XdndDrop', [src.id, 0, ts, 0, 0]); dropped = True
            elif tries < 20:  # targets may refuse until they have looked at the data: move again
                tries += 1; time.sleep(0.05); send('XdndPosition', [src.id, 0, pos, ts, COPY])
        elif n == 'XdndFinished':
            ok = ver < 5 or e.data[1][1] & 1; print('finished' if ok else 'target failed'); sys.exit(0 if ok else 1)
send('XdndLeave', [src.id, 0, 0, 0, 0]); sys.exit('refused, or no answer in 5 s')
