// One-time Xlib set-up shared by every module that opens its own display connection, in
// the GUI layer and in the programs alike, so that all of them follow one error policy.
#pragma once

namespace dgui {

// Thread support and error handlers that leave the process running: windows vanish
// between an event and our look at them, and a lost connection ends only its owner's work.
// Any thread; the first call does the set-up, later calls return at once. Call it before
// opening a display connection.
void init_xlib_once();

}  // namespace dgui
