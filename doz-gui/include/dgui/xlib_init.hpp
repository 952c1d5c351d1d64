// One-time Xlib set-up shared by every module that opens its own display connection.
#pragma once

namespace doz::dozada::win {

// Thread support and error handlers that leave the process running: windows vanish
// between an event and our look at them, and a lost connection ends only its owner's work.
void init_xlib_once();

}  // namespace doz::dozada::win
