/*
 * Tunes the glibc allocator: returns free heap memory, caps arenas and fixes the mmap threshold.
 */
#include "doz/os/working_set.hpp"

#include <malloc.h>

namespace doz::os {

void trim_working_set() {
    (void)::malloc_trim(0);
}

void bound_allocator_arenas() {
    (void)::mallopt(M_ARENA_MAX, 4);
}

void map_large_blocks() {
    (void)::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace doz::os
