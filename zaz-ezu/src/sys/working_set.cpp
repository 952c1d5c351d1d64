#include "sys/working_set.hpp"

#include <malloc.h>

namespace doz::box::sys {

void trim_working_set() {
    (void)::malloc_trim(0);
}

void bound_allocator_arenas() {
    // The listing worker and its stat helpers, the renderer's and the desktop's threads
    // would each keep an arena of their own, full of freed listings.
    (void)::mallopt(M_ARENA_MAX, 4);
}

}  // namespace doz::box::sys
