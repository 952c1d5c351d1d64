#include "win/working_set.hpp"

#include <malloc.h>

namespace doz::dozada::win {

void trim_working_set() {
    (void)::malloc_trim(0);
}

}  // namespace doz::dozada::win
