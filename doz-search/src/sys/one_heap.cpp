/*
 * Caps malloc at one arena; where M_ARENA_MAX is missing, it changes nothing.
 */
#include "sys/one_heap.hpp"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace doz::search::sys {

void share_one_heap() {
#if defined(M_ARENA_MAX)
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace doz::search::sys
