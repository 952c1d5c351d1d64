#pragma once
// Giving memory the process no longer uses back to the system, so an idle program stays
// small between uses of its window.

namespace doz::os {

// Returns the allocator's free memory to the system. Any thread; never fails.
void trim_working_set();

// Caps the allocator's per-thread arenas at a few, before any thread starts: each reserves
// 64 MB of address space, which the software GL driver's compiler needs under a limit on
// virtual memory, and keeps freed memory of its own. Never fails.
void bound_allocator_arenas();

}  // namespace doz::os
