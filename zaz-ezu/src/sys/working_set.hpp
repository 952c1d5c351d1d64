#pragma once
// The allocator's hold on memory the box has freed.

namespace doz::box::sys {

// Hands the free pages of the allocator's heaps back to the system.
void trim_working_set();
// Caps the allocator's arenas; before any thread starts.
void bound_allocator_arenas();

}  // namespace doz::box::sys
