#include "win/working_set.hpp"

#include <malloc.h>

namespace doz::dozada::win {

void trim_working_set() {
    (void)::malloc_trim(0);
}

void bound_allocator_arenas() {
    // The main thread's and the font bake's threads' (at most 4) between them.
    (void)::mallopt(M_ARENA_MAX, 4);
}

}  // namespace doz::dozada::win
