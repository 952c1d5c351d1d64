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

// Serves large blocks from mappings of their own at every size from 128 KiB on, so that each
// goes back to the system when freed: the allocator otherwise raises that bound to the
// largest block freed (a font atlas' pixels), and blocks below it stay in the heap, dirty,
// once freed. Before any thread starts; never fails.
void map_large_blocks();

}  // namespace doz::os
