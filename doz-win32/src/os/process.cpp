#include "doz/os/process.hpp"

#include <unistd.h>

namespace doz::os {

uint32_t current_pid() {
    return static_cast<uint32_t>(::getpid());
}

}  // namespace doz::os
