// One-time Xlib set-up shared by every module that opens its own display connection, in
// the GUI layer and in the programs alike, so that all of them follow one error policy.
#pragma once

struct _XDisplay;

namespace dgui {

// Thread support and error handlers that leave the process running: windows vanish
// between an event and our look at them, and a lost connection ends only its owner's work.
// Any thread; the first call does the set-up, later calls return at once. Call it before
// opening a display connection.
void init_xlib_once();

// XOpenDisplay for our own modules (null or empty `name`: $DISPLAY). The opening makes
// requests of its own before its caller can watch for a loss, and a loss there would end
// the process; here it is only a failed opening (null), as when no server answers.
_XDisplay* open_display(const char* name = nullptr);

// Drops a lost connection's socket without a request to the server. The display itself
// stays with the process: the thread that met the loss may keep its lock for good.
void drop_lost_display(_XDisplay* display);

}  // namespace dgui
