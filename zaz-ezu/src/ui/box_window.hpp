#pragma once
// The box's window: the window shell with the panel window "rariv", the tile as an
// overlay window, the polled input and the desktop's windows behind the BoxPort, and the
// frame that runs the update.
//
// Main thread only.

#include <cstdint>

namespace doz::box {

// Runs the GUI loop on the calling (main) thread until the window closes. A shell that
// cannot start is reported on standard error and in the trace. `close_requested` is
// polled each frame (the process was asked to end); a show signal written at or after
// `process_start_unix_ms` opens the panel.
void run_box_ui(int64_t process_start_unix_ms, bool (*close_requested)());

}  // namespace doz::box
