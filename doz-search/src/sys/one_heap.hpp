#pragma once
// The allocator's per-thread heaps, for a short run whose threads allocate next to nothing.

namespace doz::search::sys {

// Lets every thread allocate from the main heap. Without it a thread's first allocation or
// free sets up a heap of its own: a 64 MiB reservation and fresh pages, dearer than all the
// thread allocates in a one-shot query.
void share_one_heap();

}  // namespace doz::search::sys
