#pragma once
// A request from outside the program (a log-out, a kill) that it end through its normal
// exit, as when the user quits it.
//
// Threads: request_end() may be called from any thread, the OS layer's termination
// watcher included; it marks the request and wakes the frame loop, which reads
// end_requested() once a frame and then closes its window.

namespace dgui {

void request_end();
bool end_requested();

}  // namespace dgui
